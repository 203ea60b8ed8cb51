#include "engine/engine.h"

#include <memory>

#include "engine/http_client_thread.h"
#include "engine/item_plan.h"
#include "engine/server_address.h"
#include "engine/smtp_client_thread.h"
#include "net/win_socket_error.h"
#include "tls/socket_transport_factory.h"

namespace brennick {
namespace {

constexpr std::uint16_t kSmtpPort = 25;
constexpr std::uint16_t kSmtpTlsPort = 465;
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpTlsPort = 443;
// The system's constant method selector: the version-flexible client method.
constexpr int kTLSMethod = 2;

}  // namespace

Engine::Engine(const LiveValues& live, EngineOptions options)
    : live_(live),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SteadyClock>()),
      dns_server_(DnsServerFromList(options_.dns_server_list)),
      // The TLS library's per-thread state goes with each client thread.
      thread_cache_([this] {
        if (tls_library_ != nullptr) tls_library_->ReleaseThreadState();
      }) {
  if (options_.use_tls) {
    tls_library_ = std::make_unique<TLSLibrary>(options_.tls_files);
    // Unavailable TLS is silent: TLS items then fail at the session level.
    tls_context_ = TLSContext::InitTLSContext(*tls_library_, kTLSMethod);
  }
  transports_ = options_.transport_factory;
  if (transports_ == nullptr) {
    transports_ = std::make_shared<SocketTransportFactory>(
        SocketSettings{options_.client_timeout_ms, &cancel_, options_.ipv6_default, dns_server_,
                       options_.dns_timeout_ms},
        tls_context_.get());
  }
}

Engine::~Engine() {
  Stop();
  std::unique_lock lock(life_lock_);
  life_changed_.wait(lock, [&] { return alive_.load() == 0; });
}

CounterValues Engine::Counters() const {
  CounterValues v;
  v.Target = counters_.Target;
  v.Finished = counters_.Finished;
  v.Started = counters_.Started;
  v.SocketFailures = counters_.SocketFailures;
  v.Bytes = counters_.Bytes;
  v.Active = counters_.Active;
  v.HttpErrors = counters_.HttpErrors;
  return v;
}

void Engine::Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change) {
  std::lock_guard lock(counter_lock_);
  change(parameters_, connection_template_);
}

void Engine::SetTarget(std::int32_t target) {
  counters_.Target = target;
  // A target already reached ends the pause of a fill-up at once.
  std::lock_guard lock(life_lock_);
  life_changed_.notify_all();
}

TSMTPConnection Engine::ConnectionTemplate() const {
  std::lock_guard lock(counter_lock_);
  return connection_template_;
}

std::size_t Engine::FolderItemCount() const {
  std::lock_guard lock(counter_lock_);
  return parameters_.FolderItems.size();
}

void Engine::ResetCounters() {
  counters_.Started = 0;
  counters_.Finished = 0;
  counters_.Bytes = 0;
  counters_.SocketFailures = 0;
  counters_.Active = 0;
  counters_.HttpErrors = 0;
  std::lock_guard lock(counter_lock_);
  settled_.Clear();
  returned_positions_.clear();
  failure_codes_.clear();
  failures_in_a_row_ = 0;
  refused_connects_ = 0;
  failure_limit_reached_ = false;
  message_file_failures_.clear();
  generation_ += 1;
  statistics_.Clear();
}

void Engine::FillClients(TestKind kind, RunFront& front) {
  std::int32_t active = 0;
  std::int32_t max_threads = 0;
  {
    std::lock_guard lock(counter_lock_);
    active = counters_.Active;
    max_threads = parameters_.MaxThreads;
  }
  if (active < 0) return;
  const std::int64_t attempts = std::int64_t{max_threads} - active;
  for (std::int64_t i = 0; i < attempts && !Stopping(); ++i) {
    const StartResult result = StartNextClient(kind);
    front.PumpMessages();
    // A full plan or a reached target stays so: no later call starts more.
    if (result == StartResult::kNothingLeft || result == StartResult::kStopping) return;
  }
}

StartResult Engine::StartNextClient(TestKind kind, WorkerStorage* caller) {
  // Past the limit a refused client would only start another refused one.
  if (Stopping() || failure_limit_reached_) return StartResult::kStopping;
  const bool smtp = kind == TestKind::kSmtp;
  const bool folder_mode = smtp && live_.FilesBox();
  const bool use_tls = smtp ? live_.SSLSMTP() : live_.HTTPSSL();
  const std::string host_text = smtp ? std::string() : live_.HostEdit();
  const std::string url_text = smtp ? std::string() : live_.URLEdit();

  ClientArgs args;
  args.UseTLS = use_tls;
  std::string server_text = smtp ? std::string() : host_text;
  std::int32_t pause_ms = 0;
  {
    std::lock_guard lock(counter_lock_);
    if (counters_.Active >= parameters_.MaxThreads) return StartResult::kAtLimit;

    args.Slot.generation = generation_;
    bool reused_position = false;
    if (!smtp) {
      if (std::int64_t{counters_.Started} + 1 > counters_.Target) return StartResult::kNothingLeft;
      args.Item = CutTo(url_text);
    } else {
      reused_position = !returned_positions_.empty();
      args.Slot.position = reused_position ? returned_positions_.front() : counters_.Started.load();
      std::optional<std::string> item = PlanItem(parameters_, folder_mode, args.Slot.position);
      if (!item) return StartResult::kNothingLeft;
      args.Item = std::move(*item);
      server_text = parameters_.ServerText;
    }
    if (reused_position) returned_positions_.pop_front();
    counters_.Started += 1;
    counters_.Active += 1;
    pause_ms = parameters_.PauseMs;
  }

  // The client is made once the counters say it exists, outside the lock,
  // so that making it never holds up the other clients' counter updates.
  const std::uint16_t default_port =
      smtp ? (use_tls ? kSmtpTlsPort : kSmtpPort) : (use_tls ? kHttpTlsPort : kHttpPort);
  ServerAddress target = ParseServerAddress(CutTo(server_text), default_port);
  args.Address = std::move(target.Address);
  args.HostName = std::move(target.HostName);
  args.Port = target.Port;
  try {
    // Without a pause the caller ends at once, so its thread can take the client.
    WorkerStorage* after = pause_ms <= 0 ? caller : nullptr;
    if (smtp) {
      thread_cache_.Run(std::make_unique<TSMTPClientThread>(*this, args), after);
    } else {
      thread_cache_.Run(std::make_unique<THTTPClientThread>(*this, args), after);
    }
  } catch (...) {
    // A client that could not be made keeps its counts, as a failed start.
  }
  Pause(pause_ms);
  return StartResult::kStarted;
}

void Engine::AddBytes(std::int64_t bytes) {
  // One atomic add: no decision of the dispatcher depends on Bytes.
  counters_.Bytes += bytes;
}

void Engine::ConnectFailed(int code, const PlanSlot& slot) {
  std::lock_guard lock(counter_lock_);
  counters_.Started -= 1;
  if (code != kWsaEConnRefused) counters_.SocketFailures += 1;
  if (slot.position >= 0 && slot.generation == generation_) {
    returned_positions_.push_back(slot.position);
  }
  if (slot.generation != generation_) return;
  failure_codes_[code] += 1;
  if (code == kWsaEConnRefused) refused_connects_ += 1;
  failures_in_a_row_ += 1;
  const std::int32_t limit = options_.connect_failure_limit;
  if (limit > 0 && failures_in_a_row_ >= limit && !failure_limit_reached_) {
    failure_limit_reached_ = true;
    // Wakes a front end at once: the run can make no more progress.
    settled_.Raise();
  }
}

std::int32_t Engine::ConnectFailuresInARow() const {
  std::lock_guard lock(counter_lock_);
  return failures_in_a_row_;
}

std::int32_t Engine::RefusedConnects() const {
  std::lock_guard lock(counter_lock_);
  return refused_connects_;
}

bool Engine::ConnectFailureLimitReached() const { return failure_limit_reached_; }

void Engine::CountFinished(std::int64_t received_bytes, bool http_error) {
  {
    std::lock_guard lock(counter_lock_);
    counters_.Bytes += received_bytes;
    counters_.Finished += 1;
    counters_.Active -= 1;
    failures_in_a_row_ = 0;
    if (http_error) counters_.HttpErrors += 1;
    if (!RunComplete()) return;
    settled_.Raise();
  }
  // The fill-up's pause need not go on once the target is reached.
  std::lock_guard lock(life_lock_);
  life_changed_.notify_all();
}

void Engine::CountAbandoned() {
  std::lock_guard lock(counter_lock_);
  counters_.Active -= 1;
}

bool Engine::RunComplete() const { return counters_.Finished >= counters_.Target; }

void Engine::Record(const ItemOutcome& outcome) {
  if (outcome.generation != generation_.load(std::memory_order_relaxed)) return;
  statistics_.Record(outcome);
}

StatisticsSnapshot Engine::Statistics() const { return statistics_.Snapshot(); }

PlanSlot Engine::CurrentSlot(std::int32_t position) const {
  std::lock_guard lock(counter_lock_);
  return PlanSlot{position, generation_};
}

std::map<int, std::int32_t> Engine::FailureCodes() const {
  std::lock_guard lock(counter_lock_);
  return failure_codes_;
}

void Engine::MessageFileFailed(const std::string& file, int error) {
  std::lock_guard lock(counter_lock_);
  message_file_failures_[file] = error;
}

std::map<std::string, int> Engine::MessageFileFailures() const {
  std::lock_guard lock(counter_lock_);
  return message_file_failures_;
}

void Engine::Pause(std::int32_t ms) {
  if (ms <= 0) return;
  const Clock::TimePoint until = clock_->Now() + std::chrono::milliseconds(ms);
  std::unique_lock lock(life_lock_);
  clock_->WaitUntil(life_changed_, lock, until,
                    [&] { return stopping_.load() || counters_.Finished >= counters_.Target; });
}

void Engine::ClientBorn() { alive_.fetch_add(1); }

void Engine::ClientGone() {
  int alive = alive_.load();
  while (alive > 1 && !alive_.compare_exchange_weak(alive, alive - 1)) {
  }
  if (alive > 1) return;
  // The last one leaves under the lock the waiters test under: none of them
  // can see no client alive, and let the engine go, before it is done here.
  std::lock_guard lock(life_lock_);
  if (alive_.fetch_sub(1) != 1) return;
  settled_.Raise();
  life_changed_.notify_all();
}

int Engine::AliveClients() const { return alive_.load(); }

bool Engine::WaitForClients(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(life_lock_);
  return life_changed_.wait_for(lock, limit, [&] { return alive_.load() == 0; });
}

void Engine::Stop() {
  {
    std::lock_guard lock(life_lock_);
    stopping_ = true;
  }
  cancel_.Raise();
  life_changed_.notify_all();
}

bool Engine::Stopping() const { return stopping_; }

}  // namespace brennick

#include "engine/engine.h"

#include <memory>

#include "engine/http_client_thread.h"
#include "engine/item_plan.h"
#include "engine/server_address.h"
#include "engine/smtp_client_thread.h"
#include "net/win_socket_error.h"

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
      dns_server_(DnsServerFromList(options_.dns_server_list)) {
  if (options_.use_tls) {
    tls_library_ = std::make_unique<TLSLibrary>(options_.tls_files);
    // Unavailable TLS is silent: TLS items then fail at the session level.
    tls_context_ = TLSContext::InitTLSContext(*tls_library_, kTLSMethod, options_.tls_deadline_ms);
  }
}

Engine::~Engine() {
  Stop();
  std::unique_lock lock(life_lock_);
  life_changed_.wait(lock, [&] { return alive_ == 0; });
}

void Engine::ResetCounters() {
  counters_.Started = 0;
  counters_.Finished = 0;
  counters_.Bytes = 0;
  counters_.SocketFailures = 0;
  counters_.Active = 0;
  counters_.HttpErrors = 0;
  std::lock_guard lock(counter_lock_);
  returned_positions_.clear();
  failure_codes_.clear();
  ++generation_;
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
    StartNextClient(kind);
    front.PumpMessages();
  }
}

void Engine::StartNextClient(TestKind kind) {
  if (Stopping()) return;
  const bool smtp = kind == TestKind::kSmtp;
  const bool folder_mode = smtp && live_.FilesBox();
  const bool use_tls = smtp ? live_.SSLSMTP() : live_.HTTPSSL();
  const std::string host_text = smtp ? std::string() : live_.HostEdit();
  const std::string url_text = smtp ? std::string() : live_.URLEdit();

  std::int32_t pause_ms = 0;
  {
    std::lock_guard lock(counter_lock_);
    if (counters_.Active >= parameters_.MaxThreads) return;

    ClientArgs args;
    args.UseTLS = use_tls;
    args.Slot.generation = generation_;
    bool reused_position = false;
    if (!smtp) {
      if (std::int64_t{counters_.Started} + 1 > counters_.Target) return;
      args.Item = CutTo(url_text);
    } else {
      reused_position = !returned_positions_.empty();
      args.Slot.position = reused_position ? returned_positions_.front() : counters_.Started.load();
      std::optional<std::string> item = PlanItem(parameters_, folder_mode, args.Slot.position);
      if (!item) return;
      args.Item = std::move(*item);
    }

    const std::string& server_text = smtp ? parameters_.ServerText : host_text;
    const std::uint16_t default_port =
        smtp ? (use_tls ? kSmtpTlsPort : kSmtpPort) : (use_tls ? kHttpTlsPort : kHttpPort);
    ServerAddress target = ParseServerAddress(CutTo(server_text), default_port);
    args.Address = std::move(target.Address);
    args.HostName = std::move(target.HostName);
    args.Port = target.Port;

    if (reused_position) returned_positions_.pop_front();
    counters_.Started += 1;
    counters_.Active += 1;

    // Made under the lock, so client creation is serialised.
    try {
      if (smtp) {
        TClientThread::Start(std::make_unique<TSMTPClientThread>(*this, args));
      } else {
        TClientThread::Start(std::make_unique<THTTPClientThread>(*this, args));
      }
    } catch (...) {
      // A client that could not be made keeps its counts, as a failed start.
    }
    pause_ms = parameters_.PauseMs;
  }
  Pause(pause_ms);
}

void Engine::ConnectFailed(int code, const PlanSlot& slot) {
  std::lock_guard lock(counter_lock_);
  counters_.Started -= 1;
  if (code != kWsaEConnRefused) counters_.SocketFailures += 1;
  if (slot.position >= 0 && slot.generation == generation_) {
    returned_positions_.push_back(slot.position);
  }
  if (slot.generation == generation_) failure_codes_[code] += 1;
}

PlanSlot Engine::CurrentSlot(std::int32_t position) const {
  std::lock_guard lock(counter_lock_);
  return PlanSlot{position, generation_};
}

std::map<int, std::int32_t> Engine::FailureCodes() const {
  std::lock_guard lock(counter_lock_);
  return failure_codes_;
}

void Engine::Pause(std::int32_t ms) {
  if (ms <= 0) return;
  std::unique_lock lock(life_lock_);
  life_changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopping_; });
}

void Engine::ClientBorn() {
  std::lock_guard lock(life_lock_);
  ++alive_;
}

void Engine::ClientGone() {
  std::lock_guard lock(life_lock_);
  --alive_;
  life_changed_.notify_all();
}

int Engine::AliveClients() const {
  std::lock_guard lock(life_lock_);
  return alive_;
}

bool Engine::WaitForClients(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(life_lock_);
  return life_changed_.wait_for(lock, limit, [&] { return alive_ == 0; });
}

void Engine::Stop() {
  {
    std::lock_guard lock(life_lock_);
    stopping_ = true;
  }
  cancel_.Raise();
  life_changed_.notify_all();
}

bool Engine::Stopping() const {
  std::lock_guard lock(life_lock_);
  return stopping_;
}

}  // namespace brennick

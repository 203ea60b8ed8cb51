#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "http/http_client_thread.h"
#include "net/win_socket_error.h"
#include "plan/item_plan.h"
#include "plan/rate_schedule.h"
#include "plan/server_address.h"
#include "runtime/event_loop.h"
#include "runtime/fiber_task.h"
#include "smtp/smtp_client_thread.h"
#include "tls/socket_transport_factory.h"

namespace brennick {
namespace {

constexpr std::uint16_t kSmtpPort = 25;
constexpr std::uint16_t kSmtpTlsPort = 465;
constexpr std::uint16_t kHttpPort = 80;
constexpr std::uint16_t kHttpTlsPort = 443;
// The system's constant method selector: the version-flexible client method.
constexpr int kTLSMethod = 2;
// How often the front end's events are let through while the start waits.
constexpr std::chrono::milliseconds kPumpInterval{100};
// Clients that keep a loop busy before another processor is worth its
// wake-ups; measured by bench/run against nginx and smtp-sink.
constexpr std::int32_t kClientsPerLoop = 7;
constexpr std::int32_t kPlainSmtpClientsPerLoop = 40;
// Items a second one loop is given in a paced run, plain and with a TLS
// handshake each: about a third of what it can do, so that a busy machine
// does not put it behind its schedule.
constexpr double kPacedItemsPerLoop = 5000;
constexpr double kPacedTlsItemsPerLoop = 800;
// One pacer on the first loop starts a paced run's items there, for a busy
// loop goes from item to item where an idle one would wake for each
// (measured by bench/run against httperf); what it cannot start in time goes
// to the other loops. How late the pacer may wake for an item before its
// loop counts as too busy: past a wake-up's usual delay, short of what
// counts an item late.
constexpr std::chrono::microseconds kSpillLateness{500};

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
    tls_context_ = TLSContext::InitTLSContext(*tls_library_, kTLSMethod, options_.tls_client);
  }
  if (options_.execution == ClientExecution::kLoops) {
    loops_ = std::make_unique<ClientLoops>(options_.loops, clock_, [this] {
      if (tls_library_ != nullptr) tls_library_->ReleaseThreadState();
    });
  }
  transports_ = options_.transport_factory;
  if (transports_ == nullptr) {
    transports_ = std::make_shared<SocketTransportFactory>(
        SocketSettings{options_.client_timeout_ms, &cancel_, options_.ipv6_default, dns_server_,
                       options_.dns_timeout_ms},
        tls_context_.get());
  }
}

class Engine::LoopPacer final : public FiberTask {
 public:
  LoopPacer(Engine& engine, TestKind kind) : engine_(engine), kind_(kind) {
    engine_.pacers_.fetch_add(1);
  }
  void Run(WorkerStorage& storage) override {
    engine_.PaceOnLoop(kind_, storage);
    Leave();
  }
  // A pacer that never ran, its loop out of fibers.
  ~LoopPacer() override {
    if (!left_) Leave();
  }

 private:
  // The engine may go as soon as the last pacer has left.
  void Leave() {
    left_ = true;
    std::lock_guard lock(engine_.life_lock_);
    if (engine_.pacers_.fetch_sub(1) == 1) engine_.life_changed_.notify_all();
  }

  Engine& engine_;
  const TestKind kind_;
  bool left_ = false;
};

Engine::~Engine() {
  Stop();
  std::unique_lock lock(life_lock_);
  life_changed_.wait(lock, [&] { return alive_.load() == 0 && pacers_.load() == 0; });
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
  v.Failed = counters_.Failed;
  return v;
}

void Engine::Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change) {
  std::lock_guard lock(counter_lock_);
  change(parameters_, connection_template_);
}

void Engine::SetTarget(std::int32_t target) {
  counters_.Target = target;
  // A target already reached ends the pause of a fill-up at once.
  WakePaused();
}

void Engine::WakePaused() {
  {
    std::lock_guard lock(life_lock_);
    life_changed_.notify_all();
  }
  if (loops_ != nullptr) loops_->WakeSleepers();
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
  std::lock_guard lock(counter_lock_);
  // Each counter taken as it is cleared: a write that comes in between
  // counts in one round or the next, never in none.
  const std::int64_t started = counters_.Started.exchange(0);
  const std::int64_t finished = counters_.Finished.exchange(0);
  const std::int64_t bytes = counters_.Bytes.exchange(0);
  const std::int64_t socket_failures = counters_.SocketFailures.exchange(0);
  const std::int64_t http_errors = counters_.HttpErrors.exchange(0);
  const std::int64_t failed = counters_.Failed.exchange(0);
  ActiveChanged(-counters_.Active.exchange(0), clock_->Now());
  if (options_.keep_round_totals) {
    carried_.target += counters_.Target;
    carried_.started += started;
    carried_.finished += finished;
    carried_.failed += failed;
    carried_.bytes += bytes;
    carried_.socket_failures += socket_failures;
    carried_.http_errors += http_errors;
    carried_.refused_connects += refused_connects_;
    for (const auto& [code, count] : failure_codes_) carried_.failure_codes[code] += count;
    for (const auto& [file, error] : message_file_failures_) {
      carried_.message_file_failures[file] = error;
    }
  }
  settled_.Clear();
  returned_positions_.clear();
  failure_codes_.clear();
  failures_in_a_row_ = 0;
  refused_connects_ = 0;
  failure_limit_reached_ = false;
  message_file_failures_.clear();
  generation_ += 1;
  if (!options_.keep_round_totals) statistics_.Clear();
}

void Engine::FillClients(TestKind kind, RunFront& front) {
  std::int32_t active = 0;
  std::int32_t max_threads = 0;
  {
    std::lock_guard lock(counter_lock_);
    active = counters_.Active;
    max_threads = parameters_.MaxThreads;
    run_start_ = clock_->Now();
    paced_started_ = 0;
    steady_starts_ = {};
    ramp_starts_ = {};
    last_lateness_ = {};
    ramp_slots_ = 0;
  }
  if (active < 0) return;
  if (loops_ != nullptr) loops_->Place(LoopsFor(kind, max_threads));
  if (options_.rate > 0) {
    FillPaced(kind, front);
    return;
  }
  if (options_.ramp > Clock::TimePoint::duration::zero()) {
    FillRamped(kind, front, max_threads);
    return;
  }
  const std::int64_t attempts = std::int64_t{max_threads} - active;
  for (std::int64_t i = 0; i < attempts && !Stopping(); ++i) {
    const StartResult result = StartNextClient(kind);
    front.PumpMessages();
    // A full plan or a reached target stays so: no later call starts more.
    if (result == StartResult::kNothingLeft || result == StartResult::kStopping) return;
  }
}

StartResult Engine::StartNextClient(TestKind kind, WorkerStorage* caller) {
  if (options_.rate > 0) return StartResult::kAtLimit;
  return Dispatch(kind, caller, std::nullopt);
}

void Engine::FillRamped(TestKind kind, RunFront& front, std::int32_t max_threads) {
  Clock::TimePoint start;
  {
    std::lock_guard lock(counter_lock_);
    start = run_start_;
  }
  // Slot i opens at ramp * i / limit; the clients that end keep it filled.
  for (std::int32_t i = 0; i < max_threads && !Stopping(); ++i) {
    const std::chrono::duration<long double, Clock::TimePoint::period> ramp(options_.ramp);
    const Clock::TimePoint opens =
        start + std::chrono::duration_cast<Clock::TimePoint::duration>(ramp * i / max_threads);
    if (!WaitPumping(front, opens, [] { return false; })) return;
    {
      std::lock_guard lock(counter_lock_);
      ramp_slots_ = i + 1;
    }
    const StartResult result = Dispatch(kind, nullptr, std::nullopt);
    front.PumpMessages();
    if (result == StartResult::kNothingLeft || result == StartResult::kStopping) return;
  }
}

void Engine::FillPaced(TestKind kind, RunFront& front) {
  if (loops_ != nullptr) {
    loops_->PostToFirst(std::make_unique<LoopPacer>(*this, kind));
    WaitPumping(front, Clock::TimePoint::max(), [&] { return pacers_.load() == 0; });
    // A run over ends its pacer at once; a run started after this one (the
    // infinite mode's) must not find it still pacing with the old schedule.
    std::unique_lock lock(life_lock_);
    life_changed_.wait(lock, [&] { return pacers_.load() == 0; });
    return;
  }
  const std::function<bool()> never = [] { return false; };
  Pace(
      kind,
      [&](Clock::TimePoint deadline, const std::function<bool()>* done) {
        front.PumpMessages();
        return WaitPumping(front, deadline, done != nullptr ? *done : never);
      },
      [](Clock::TimePoint) -> WorkerStorage* { return nullptr; });
}

void Engine::PaceOnLoop(TestKind kind, WorkerStorage& storage) {
  EventLoop& loop = *storage.Loop();
  const bool others = loops_->Count() > 1;
  const std::function<bool()> over = [&] { return RunOver(); };
  Pace(
      kind,
      [&](Clock::TimePoint deadline, const std::function<bool()>* done) {
        if (done == nullptr) {
          loop.SleepUntil(deadline, over, &cancel_);
          return !RunOver();
        }
        // Counted before done() is looked at, so an item ending in between wakes it.
        pacers_waiting_.fetch_add(1);
        loop.SleepUntil(
            deadline, [&] { return RunOver() || (*done)(); }, &cancel_);
        pacers_waiting_.fetch_sub(1);
        return !RunOver();
      },
      // A loop too busy to wake in time hands the item to the least busy one.
      [&](Clock::TimePoint due) {
        return others && clock_->Now() - due > kSpillLateness ? nullptr : &storage;
      });
}

void Engine::Pace(TestKind kind, const PaceWait& wait,
                  const std::function<WorkerStorage*(Clock::TimePoint due)>& start_from) {
  const RateSchedule schedule(options_.rate, options_.ramp);
  Clock::TimePoint start;
  std::int32_t max_threads = 0;
  {
    std::lock_guard lock(counter_lock_);
    start = run_start_;
    max_threads = parameters_.MaxThreads;
  }
  const bool windowed = options_.duration > Clock::TimePoint::duration::zero();
  const std::function<bool()> slot_free = [&] { return counters_.Active < max_threads; };
  const std::function<bool()> freed = [&] {
    return AliveClients() == 0 || counters_.Started < counters_.Target;
  };
  for (std::int64_t k = 0; k < std::numeric_limits<std::int32_t>::max() && !RunOver(); ++k) {
    const Clock::TimePoint::duration after = schedule.DueAfter(k);
    // The run lasts its whole time, even with every item long done.
    if (windowed && after >= options_.duration) {
      wait(start + options_.duration, nullptr);
      return;
    }
    const Clock::TimePoint due = start + after;
    if (!wait(due, nullptr) || !wait(Clock::TimePoint::max(), &slot_free)) return;
    const StartResult result = Dispatch(kind, start_from(due), due);
    if (result == StartResult::kStopping || RunOver()) return;
    if (result != StartResult::kNothingLeft) continue;
    // Every position handed out: one may still come back from a failed
    // connect, and then goes out at the next due time.
    if (AliveClients() == 0 || !wait(Clock::TimePoint::max(), &freed)) return;
  }
}

bool Engine::WaitPumping(RunFront& front, Clock::TimePoint deadline,
                         const std::function<bool()>& done) {
  const auto over = [&] { return RunOver(); };
  // Bounded by the deadline, or by the run's stop and the clients' time-outs.
  for (;;) {
    const Clock::TimePoint now = clock_->Now();
    if (now >= deadline) return !over();
    const Clock::TimePoint step = deadline - now > kPumpInterval ? now + kPumpInterval : deadline;
    bool finished = false;
    {
      std::unique_lock lock(life_lock_);
      finished = clock_->WaitUntil(life_changed_, lock, step, [&] { return over() || done(); });
    }
    if (over()) return false;
    if (finished) return true;
    front.PumpMessages();
  }
}

std::int32_t Engine::ThreadLimit() const {
  const std::int32_t most = parameters_.MaxThreads;
  if (options_.rate > 0 || options_.ramp <= Clock::TimePoint::duration::zero()) return most;
  // The fill-up opens the slots on the clock; the clients that end keep
  // the open ones filled.
  return std::min(ramp_slots_, most);
}

bool Engine::StartWindowClosed() const {
  if (options_.duration <= Clock::TimePoint::duration::zero()) return false;
  std::lock_guard lock(counter_lock_);
  return clock_->Now() - run_start_ >= options_.duration;
}

void Engine::StartSpan::Add(Clock::TimePoint at) {
  if (count == 0) first = at;
  last = at;
  count += 1;
}

double Engine::StartSpan::Rate() const {
  const double span = std::chrono::duration<double>(last - first).count();
  return count > 1 && span > 0 ? static_cast<double>(count - 1) / span : 0;
}

PacingFigures Engine::Pacing() const {
  std::lock_guard lock(counter_lock_);
  PacingFigures figures;
  figures.requested_rate = options_.rate;
  figures.started = paced_started_;
  figures.last_lateness = std::chrono::duration_cast<std::chrono::microseconds>(last_lateness_);
  figures.achieved_rate = steady_starts_.Rate();
  if (options_.ramp > Clock::TimePoint::duration::zero()) {
    // A linear rise from nothing asks for half the rate on average.
    figures.ramped = true;
    figures.ramp_requested_rate = options_.rate / 2;
    // Over the ramp's whole time, as the requested average is.
    figures.ramp_achieved_rate = static_cast<double>(ramp_starts_.count) /
                                 std::chrono::duration<double>(options_.ramp).count();
  }
  return figures;
}

std::int32_t Engine::LoopsFor(TestKind kind, std::int32_t clients) const {
  const bool tls = ReadPage(kind).use_tls || (kind == TestKind::kSmtp && options_.smtp.starttls);
  // A plain SMTP session spends its time waiting for replies of a few bytes:
  // many share a loop that stays busy, where more loops would sleep and be
  // woken for every reply. An HTTP item, or a TLS session, keeps its loop's
  // processor busy with the connection itself.
  const std::int32_t per_loop =
      kind == TestKind::kSmtp && !tls ? kPlainSmtpClientsPerLoop : kClientsPerLoop;
  std::int32_t loops = (std::max(clients, 1) + per_loop - 1) / per_loop;
  if (options_.rate > 0) {
    // A paced run's load is its rate, not its limit of clients alive.
    const double per_loop_rate = tls ? kPacedTlsItemsPerLoop : kPacedItemsPerLoop;
    loops = std::min(loops, static_cast<std::int32_t>(std::ceil(options_.rate / per_loop_rate)));
  }
  return std::max(loops, 1);
}

void Engine::WakePacer() {
  if (options_.rate <= 0) return;
  if (loops_ != nullptr) {
    // Pacers waiting for their due time need no wake-up for an item's end.
    if (pacers_waiting_.load() > 0) loops_->WakeSleepers();
    return;
  }
  std::lock_guard lock(life_lock_);
  life_changed_.notify_all();
}

Engine::PageValues Engine::ReadPage(TestKind kind) const {
  const bool smtp = kind == TestKind::kSmtp;
  PageValues page;
  page.folder_mode = smtp && live_.FilesBox();
  page.use_tls = smtp ? live_.SSLSMTP() : live_.HTTPSSL();
  if (!smtp) {
    page.host_text = live_.HostEdit();
    page.url_text = live_.URLEdit();
  }
  return page;
}

StartResult Engine::ClaimItem(TestKind kind, const PageValues& page, bool within_limit,
                              std::optional<Clock::TimePoint> due, ClientArgs& args) {
  const bool smtp = kind == TestKind::kSmtp;
  const Clock::TimePoint now = clock_->Now();
  if (options_.duration > Clock::TimePoint::duration::zero() &&
      now - run_start_ >= options_.duration) {
    return StartResult::kNothingLeft;
  }
  if (within_limit && counters_.Active >= ThreadLimit()) return StartResult::kAtLimit;
  args.UseTLS = page.use_tls;
  args.Slot.generation = generation_;
  bool reused_position = false;
  if (!smtp) {
    if (std::int64_t{counters_.Started} + 1 > counters_.Target) return StartResult::kNothingLeft;
    const std::vector<std::string>& urls = options_.http.urls;
    const auto position = static_cast<std::size_t>(std::max(0, counters_.Started.load()));
    args.Item = CutTo(urls.empty() ? page.url_text : urls[position % urls.size()]);
  } else {
    reused_position = !returned_positions_.empty();
    args.Slot.position = reused_position ? returned_positions_.front() : counters_.Started.load();
    std::optional<std::string> item = PlanItem(parameters_, page.folder_mode, args.Slot.position);
    if (!item) return StartResult::kNothingLeft;
    args.Item = std::move(*item);
  }
  if (reused_position) returned_positions_.pop_front();
  counters_.Started += 1;
  counters_.Active += 1;
  ActiveChanged(1, now);
  args.InStatistics = now - run_start_ >= options_.warmup;
  if (due) {
    args.Due = *due;
    paced_started_ += 1;
    // The rate held is the steady part's: a rising or warming start would
    // pull it below what the server was asked to take.
    const Clock::TimePoint::duration after = *due - run_start_;
    if (after >= std::max(options_.ramp, options_.warmup)) {
      steady_starts_.Add(now);
    } else if (after < options_.ramp) {
      ramp_starts_.Add(now);
    }
    last_lateness_ = now > *due ? now - *due : Clock::TimePoint::duration::zero();
    if (args.InStatistics) {
      statistics_.RecordLateness(
          std::chrono::duration_cast<std::chrono::microseconds>(last_lateness_).count());
    }
  }
  return StartResult::kStarted;
}

std::optional<ContinuedItem> Engine::FinishAndContinue(TestKind kind, const FinishedItem& item) {
  // An open loop's schedule starts every item; a stopping run starts none.
  const bool may_continue = options_.rate <= 0 && !Stopping() && !failure_limit_reached_;
  const PageValues page = may_continue ? ReadPage(kind) : PageValues{};
  {
    std::lock_guard lock(counter_lock_);
    CountFinishedLocked(item);
    ClientArgs args;
    // The client keeps the slot it had under the thread limit.
    if (may_continue && !RunComplete() &&
        ClaimItem(kind, page, false, std::nullopt, args) == StartResult::kStarted) {
      return ContinuedItem{std::move(args.Item), args.Slot, args.InStatistics};
    }
  }
  AfterItemEnded();
  return std::nullopt;
}

StartResult Engine::Dispatch(TestKind kind, WorkerStorage* caller,
                             std::optional<Clock::TimePoint> due) {
  // Past the limit a refused client would only start another refused one.
  if (Stopping() || failure_limit_reached_) return StartResult::kStopping;
  const bool smtp = kind == TestKind::kSmtp;
  const PageValues page = ReadPage(kind);
  ClientArgs args;
  std::string server_text = page.host_text;
  std::int32_t pause_ms = 0;
  {
    std::lock_guard lock(counter_lock_);
    const StartResult claimed = ClaimItem(kind, page, true, due, args);
    if (claimed != StartResult::kStarted) return claimed;
    if (smtp) server_text = parameters_.ServerText;
    // The schedule alone spaces an open loop's starts.
    pause_ms = due ? 0 : parameters_.PauseMs;
  }
  const bool use_tls = args.UseTLS;

  // The client is made once the counters say it exists, outside the lock,
  // so that making it never holds up the other clients' counter updates.
  const std::uint16_t default_port =
      smtp ? (use_tls ? kSmtpTlsPort : kSmtpPort) : (use_tls ? kHttpTlsPort : kHttpPort);
  ServerAddress target = ParseServerAddress(CutTo(server_text), default_port);
  args.Address = std::move(target.Address);
  args.HostName = std::move(target.HostName);
  args.Port = target.Port;
  try {
    std::unique_ptr<TClientThread> client;
    if (smtp) {
      client = std::make_unique<TSMTPClientThread>(*this, args);
    } else {
      client = std::make_unique<THTTPClientThread>(*this, args);
    }
    if (loops_ != nullptr) {
      loops_->Run(std::move(client), caller);
    } else {
      // Without a pause the caller ends at once, so its thread can take the client.
      thread_cache_.Run(std::move(client), pause_ms <= 0 ? caller : nullptr);
    }
  } catch (...) {
    // A client that could not be made keeps its counts, as a failed start.
  }
  Pause(pause_ms, caller);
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

void Engine::CountFinishedLocked(const FinishedItem& item) {
  counters_.Bytes += item.received_bytes;
  counters_.Finished += 1;
  counters_.Active -= 1;
  ActiveChanged(-1, clock_->Now());
  failures_in_a_row_ = 0;
  if (item.http_error) counters_.HttpErrors += 1;
  if (item.failed) counters_.Failed += 1;
}

void Engine::CountFinished(const FinishedItem& item) {
  {
    std::lock_guard lock(counter_lock_);
    CountFinishedLocked(item);
  }
  AfterItemEnded();
}

void Engine::ActiveChanged(std::int32_t delta, Clock::TimePoint now) {
  const std::int32_t before = counters_.Active - delta;
  if (now > alive_since_) {
    alive_area_ns_ +=
        static_cast<long double>(before) *
        static_cast<long double>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(now - alive_since_).count());
    alive_since_ = now;
  }
  alive_peak_ = std::max(alive_peak_, before + delta);
}

AliveSample Engine::TakeAliveSample(Clock::TimePoint now) {
  std::lock_guard lock(counter_lock_);
  ActiveChanged(0, now);
  AliveSample sample{alive_peak_, alive_area_ns_};
  alive_peak_ = counters_.Active;
  alive_area_ns_ = 0;
  return sample;
}

RunTotals Engine::Totals() const {
  std::lock_guard lock(counter_lock_);
  RunTotals t = carried_;
  t.target += counters_.Target;
  t.started += counters_.Started;
  t.finished += counters_.Finished;
  t.failed += counters_.Failed;
  t.active = counters_.Active;
  t.socket_failures += counters_.SocketFailures;
  t.bytes += counters_.Bytes;
  t.http_errors += counters_.HttpErrors;
  t.refused_connects += refused_connects_;
  for (const auto& [code, count] : failure_codes_) t.failure_codes[code] += count;
  for (const auto& [file, error] : message_file_failures_) t.message_file_failures[file] = error;
  return t;
}

void Engine::AfterItemEnded() {
  bool complete = false;
  {
    std::lock_guard lock(counter_lock_);
    complete = RunComplete();
    if (complete) settled_.Raise();
  }
  if (!complete) {
    WakePacer();
    return;
  }
  // The pauses need not go on once the target is reached.
  WakePaused();
}

void Engine::CountAbandoned() {
  {
    std::lock_guard lock(counter_lock_);
    counters_.Active -= 1;
    ActiveChanged(-1, clock_->Now());
  }
  WakePacer();
}

bool Engine::RunComplete() const { return counters_.Finished >= counters_.Target; }

bool Engine::RunOver() const { return stopping_.load() || RunComplete(); }

void Engine::Record(const ItemOutcome& outcome) {
  if (!options_.keep_round_totals &&
      outcome.generation != generation_.load(std::memory_order_relaxed)) {
    return;
  }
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

void Engine::Pause(std::int32_t ms, WorkerStorage* caller) {
  if (ms <= 0) return;
  const Clock::TimePoint until = clock_->Now() + std::chrono::milliseconds(ms);
  const auto over = [&] { return RunOver(); };
  if (loops_ != nullptr && caller != nullptr && caller->Loop() != nullptr) {
    // A client's pause suspends its fiber only: the loop runs the others.
    caller->Loop()->SleepUntil(until, over, &cancel_);
    return;
  }
  std::unique_lock lock(life_lock_);
  clock_->WaitUntil(life_changed_, lock, until, over);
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
  // A pacer waiting for a plan position ends once no client is left.
  if (loops_ != nullptr && pacers_waiting_.load() > 0) loops_->WakeSleepers();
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

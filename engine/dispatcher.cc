#include "engine/dispatcher.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "engine/client_thread.h"
#include "engine/engine.h"
#include "engine/protocol.h"
#include "net/win_socket_error.h"
#include "plan/item_plan.h"
#include "plan/server_address.h"
#include "runtime/event_loop.h"

namespace brennick {

PageValues ReadPage(const LiveValues& live, TestKind kind) {
  const bool smtp = kind == TestKind::kSmtp;
  PageValues page;
  page.folder_mode = smtp && live.FilesBox();
  page.use_tls = smtp ? live.SSLSMTP() : live.HTTPSSL();
  if (!smtp) {
    page.host_text = live.HostEdit();
    page.url_text = live.URLEdit();
  }
  return page;
}

Dispatcher::Dispatcher(const Parts& parts)
    : engine_(parts.engine),
      live_(parts.live),
      options_(parts.options),
      clock_(parts.clock),
      loops_(parts.loops),
      threads_(parts.threads),
      life_(parts.life),
      settled_(parts.settled),
      tally_(parts.options.keep_round_totals) {}

void Dispatcher::Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change) {
  std::lock_guard lock(tally_.CounterLock());
  change(parameters_, connection_template_);
}

void Dispatcher::SetTarget(std::int32_t target) {
  tally_.Counters().Target = target;
  // A target already reached ends the pause of a fill-up at once.
  life_.WakeAll();
}

TSMTPConnection Dispatcher::ConnectionTemplate() const {
  std::lock_guard lock(tally_.CounterLock());
  return connection_template_;
}

std::size_t Dispatcher::FolderItemCount() const {
  std::lock_guard lock(tally_.CounterLock());
  return parameters_.FolderItems.size();
}

void Dispatcher::ResetCounters() {
  std::lock_guard lock(tally_.CounterLock());
  tally_.NewRoundLocked(clock_.Now());
  settled_.Clear();
  returned_positions_.clear();
  failure_limit_reached_ = false;
  alongside_ = 0;
  refusal_backoff_ms_ = 0;
}

Dispatcher::FillStart Dispatcher::BeginFill(TestKind kind) {
  // SMTP's server is a run parameter, HTTP's the page's.
  std::string server_text = kind == TestKind::kSmtp ? "" : ReadPage(live_, kind).host_text;
  std::lock_guard lock(tally_.CounterLock());
  run_start_ = clock_.Now();
  ramp_slots_ = 0;
  if (kind == TestKind::kSmtp) server_text = parameters_.ServerText;
  return FillStart{tally_.Counters().Active, parameters_.MaxThreads, run_start_,
                   tally_.GenerationLocked(), std::move(server_text)};
}

void Dispatcher::Fill(TestKind kind, RunFront& front, const FillStart& fill) {
  if (options_.ramp > Clock::TimePoint::duration::zero()) {
    FillRamped(kind, front, fill);
    return;
  }
  const std::int64_t attempts = std::int64_t{fill.max_threads} - fill.active;
  filling_ = true;
  for (std::int64_t i = 0; i < attempts && !life_.Stopping(); ++i) {
    // A start that the front end's events made in between ends this one.
    const StartResult result = Dispatch(kind, nullptr, nullptr, &fill.generation);
    front.PumpMessages();
    // A full plan or a reached target stays so: no later call starts more.
    if (result == StartResult::kNothingLeft || result == StartResult::kStopping) break;
  }
  filling_ = false;
}

void Dispatcher::FillRamped(TestKind kind, RunFront& front, const FillStart& fill) {
  const std::function<bool()> over = [this] { return RunOver(); };
  const std::function<bool()> never = [] { return false; };
  // Slot i opens at ramp * i / limit; the clients that end keep it filled.
  for (std::int32_t i = 0; i < fill.max_threads && !life_.Stopping(); ++i) {
    const std::chrono::duration<long double, Clock::TimePoint::period> ramp(options_.ramp);
    const Clock::TimePoint opens =
        fill.start +
        std::chrono::duration_cast<Clock::TimePoint::duration>(ramp * i / fill.max_threads);
    if (!life_.WaitPumping(front, opens, over, never)) return;
    {
      std::lock_guard lock(tally_.CounterLock());
      ramp_slots_ = i + 1;
    }
    const StartResult result = Dispatch(kind, nullptr, nullptr, &fill.generation);
    front.PumpMessages();
    if (result == StartResult::kNothingLeft || result == StartResult::kStopping) return;
  }
}

StartResult Dispatcher::StartNextClient(TestKind kind, WorkerStorage* caller,
                                        std::shared_ptr<TLSSavedSession> saved) {
  if (options_.rate > 0) return StartResult::kAtLimit;
  return Dispatch(kind, caller, nullptr, nullptr, std::move(saved));
}

StartResult Dispatcher::StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller,
                                       std::shared_ptr<TLSSavedSession> saved) {
  if (options_.rate > 0) return StartResult::kAtLimit;
  return Dispatch(kind, caller, nullptr, &slot.generation, std::move(saved));
}

StartResult Dispatcher::StartDue(TestKind kind, Clock::TimePoint due, WorkerStorage* caller,
                                 PacedStarts& starts) {
  const DueItem paced{due, &starts};
  return Dispatch(kind, caller, &paced, nullptr);
}

bool Dispatcher::StartWindowClosed() const {
  if (options_.duration <= Clock::TimePoint::duration::zero()) return false;
  std::lock_guard lock(tally_.CounterLock());
  return clock_.Now() - run_start_ >= options_.duration;
}

std::optional<Clock::TimePoint> Dispatcher::StartWindowEnd() const {
  if (options_.duration <= Clock::TimePoint::duration::zero()) return std::nullopt;
  std::lock_guard lock(tally_.CounterLock());
  return run_start_ + options_.duration;
}

std::int32_t Dispatcher::ThreadLimit() const {
  const std::int32_t most = parameters_.MaxThreads;
  if (options_.rate > 0 || options_.ramp <= Clock::TimePoint::duration::zero()) return most;
  // The fill-up opens the slots on the clock; the clients that end keep
  // the open ones filled.
  return std::min(ramp_slots_, most);
}

StartResult Dispatcher::ClaimItem(TestKind kind, const PageValues& page, bool within_limit,
                                  const DueItem* paced, const std::uint64_t* round,
                                  Clock::TimePoint now, ClientArgs& args) {
  if (round != nullptr && *round != tally_.GenerationLocked()) return StartResult::kNothingLeft;
  const bool smtp = kind == TestKind::kSmtp;
  if (options_.duration > Clock::TimePoint::duration::zero() &&
      now - run_start_ >= options_.duration) {
    return StartResult::kNothingLeft;
  }
  RunCounters& counters = tally_.Counters();
  if (within_limit && Occupied() >= ThreadLimit()) return StartResult::kAtLimit;
  args.Test = kind;
  args.UseTLS = page.use_tls;
  args.Slot.generation = tally_.GenerationLocked();
  bool reused_position = false;
  if (!smtp) {
    if (std::int64_t{counters.Started} + 1 > counters.Target) return StartResult::kNothingLeft;
    const std::vector<std::string>& urls = options_.http.urls;
    const auto position = static_cast<std::size_t>(std::max(0, counters.Started.load()));
    args.Item = CutTo(urls.empty() ? page.url_text : urls[position % urls.size()]);
  } else {
    reused_position = !returned_positions_.empty();
    args.Slot.position = reused_position ? returned_positions_.front() : counters.Started.load();
    std::optional<std::string> item = PlanItem(parameters_, page.folder_mode, args.Slot.position);
    if (!item) return StartResult::kNothingLeft;
    args.Item = std::move(*item);
  }
  if (reused_position) returned_positions_.pop_front();
  tally_.StartedLocked(now);
  args.InStatistics = now - run_start_ >= options_.warmup;
  if (paced != nullptr) {
    args.Due = paced->due;
    const Clock::TimePoint::duration late =
        now > paced->due ? now - paced->due : Clock::TimePoint::duration::zero();
    paced->starts->Add(paced->due - run_start_, late, now);
    if (args.InStatistics) tally_.RecordLateness(late);
  }
  return StartResult::kStarted;
}

std::optional<ContinuedItem> Dispatcher::FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                           const FinishedItem& item) {
  // An open loop's schedule starts every item; a stopping run starts none.
  const bool may_continue = options_.rate <= 0 && !life_.Stopping() && !failure_limit_reached_;
  const PageValues page = may_continue ? ReadPage(live_, kind) : PageValues{};
  bool complete = false;
  // One reading: the item ends as the next one starts.
  const Clock::TimePoint now = clock_.Now();
  {
    std::lock_guard lock(tally_.CounterLock());
    if (!tally_.ThisRoundLocked(slot)) return std::nullopt;
    tally_.FinishedLocked(item, now);
    EndedLocked(slot);
    complete = SettleIfCompleteLocked();
    ClientArgs args;
    // The client keeps the slot it had under the thread limit.
    if (may_continue && !complete &&
        ClaimItem(kind, page, false, nullptr, nullptr, now, args) == StartResult::kStarted) {
      args.Slot.alongside = slot.alongside;
      if (slot.alongside) alongside_ += 1;
      return ContinuedItem{std::move(args.Item), args.Slot, args.InStatistics};
    }
  }
  AfterItemEnded(complete);
  return std::nullopt;
}

std::optional<ContinuedItem> Dispatcher::ClaimAlongside(TestKind kind, const PlanSlot& slot) {
  if (options_.rate > 0 || life_.Stopping() || failure_limit_reached_) return std::nullopt;
  const PageValues page = ReadPage(live_, kind);
  const Clock::TimePoint now = clock_.Now();
  std::lock_guard lock(tally_.CounterLock());
  // While the fill-up goes on, its places are the connections': the first
  // connection would otherwise take the items of those made after it.
  if (filling_ && Occupied() < ThreadLimit()) return std::nullopt;
  ClientArgs args;
  if (ClaimItem(kind, page, false, nullptr, &slot.generation, now, args) != StartResult::kStarted) {
    return std::nullopt;
  }
  args.Slot.alongside = true;
  alongside_ += 1;
  return ContinuedItem{std::move(args.Item), args.Slot, args.InStatistics};
}

StartResult Dispatcher::Dispatch(TestKind kind, WorkerStorage* caller, const DueItem* paced,
                                 const std::uint64_t* round,
                                 std::shared_ptr<TLSSavedSession> saved) {
  // Past the limit a refused client would only start another refused one.
  if (life_.Stopping() || failure_limit_reached_) return StartResult::kStopping;
  const bool smtp = kind == TestKind::kSmtp;
  const PageValues page = ReadPage(live_, kind);
  ClientArgs args;
  std::string server_text = page.host_text;
  std::int32_t pause_ms = 0;
  {
    std::lock_guard lock(tally_.CounterLock());
    // Read under the lock: a paced start's lateness includes its wait for it.
    const StartResult claimed = ClaimItem(kind, page, true, paced, round, clock_.Now(), args);
    if (claimed != StartResult::kStarted) return claimed;
    if (smtp) server_text = parameters_.ServerText;
    // The schedule alone spaces an open loop's starts.
    pause_ms = paced != nullptr ? 0 : parameters_.PauseMs;
  }
  const bool use_tls = args.UseTLS;
  args.Resumption = std::move(saved);

  // The client is made once the counters say it exists, outside the lock,
  // so that making it never holds up the other clients' counter updates.
  const Protocol* protocol = FindProtocol(options_.protocols, kind, options_);
  std::unique_ptr<FiberTask> client;
  try {
    if (protocol != nullptr) {
      ServerAddress target =
          ParseServerAddress(CutTo(server_text), use_tls ? protocol->tls_port : protocol->port);
      args.Address = std::move(target.Address);
      args.HostName = std::move(target.HostName);
      args.Port = target.Port;
      args.ServerSpeaksFirst = protocol->server_speaks_first;
      client = protocol->make(engine_.Host(), args);
    }
  } catch (...) {
    // No client: its item fails below.
  }
  // The item is claimed: it fails, or it would stay active for ever.
  if (client == nullptr) DispatchFailed(kind, args.Slot, args.InStatistics);
  // Where no fiber or thread can be had, the client is refused, and its
  // item fails as a failed dispatch.
  if (client != nullptr && loops_ != nullptr) {
    loops_->Run(std::move(client), caller);
  } else if (client != nullptr) {
    // Without a pause the caller ends at once, so its thread can take the client.
    threads_.Run(std::move(client), pause_ms <= 0 ? caller : nullptr);
  }
  Pause(pause_ms, caller);
  return StartResult::kStarted;
}

void Dispatcher::ConnectFailed(int code, const PlanSlot& slot) {
  std::lock_guard lock(tally_.CounterLock());
  if (!tally_.ThisRoundLocked(slot)) return;
  // Short of a local port while connections are open, a connect waits for
  // one of them to close: it says nothing of the server.
  const bool waits_for_port =
      options_.ride_out_refusals && code == kWsaEAddrNotAvail && tally_.ConnectionsOpen() > 0;
  tally_.ConnectFailedLocked(code, !waits_for_port);
  if (slot.position >= 0) returned_positions_.push_back(slot.position);
  ReachedFailureLimitLocked();
}

void Dispatcher::ReachedFailureLimitLocked() {
  const std::int32_t limit = options_.connect_failure_limit;
  if (limit > 0 && tally_.FailuresInARowLocked() >= limit && !failure_limit_reached_) {
    failure_limit_reached_ = true;
    // Wakes a front end at once: the run can make no more progress.
    settled_.Raise();
  }
}

void Dispatcher::CountFinished(const PlanSlot& slot, const FinishedItem& item) {
  bool complete = false;
  {
    std::lock_guard lock(tally_.CounterLock());
    if (!tally_.ThisRoundLocked(slot)) return;
    tally_.FinishedLocked(item, clock_.Now());
    EndedLocked(slot);
    complete = SettleIfCompleteLocked();
  }
  AfterItemEnded(complete);
}

void Dispatcher::DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept {
  if (in_statistics) {
    ItemOutcome outcome;
    outcome.test = kind;
    outcome.kind = OutcomeKind::kInternal;
    outcome.generation = slot.generation;
    try {
      tally_.Record(outcome);
    } catch (...) {
      // No memory for its outcome: the item is counted all the same.
    }
  }
  // As an item that failed once connected; one that never ran starts no
  // successor, which could only fail the same way.
  const bool finishes = options_.failed_items_finish && !life_.Stopping();
  bool complete = false;
  {
    std::lock_guard lock(tally_.CounterLock());
    if (!tally_.ThisRoundLocked(slot)) return;
    tally_.DispatchFailedLocked();
    EndedLocked(slot);
    if (finishes) {
      tally_.FinishedLocked(FinishedItem{.failed = true}, clock_.Now());
      complete = SettleIfCompleteLocked();
    } else {
      tally_.AbandonedLocked(clock_.Now());
    }
  }
  AfterItemEnded(complete);
}

void Dispatcher::CountAbandoned(const PlanSlot& slot) {
  {
    std::lock_guard lock(tally_.CounterLock());
    if (!tally_.ThisRoundLocked(slot)) return;
    tally_.AbandonedLocked(clock_.Now());
    EndedLocked(slot);
  }
  WakePacer();
}

std::int32_t Dispatcher::RefusalBackoffMs() {
  constexpr std::int32_t kFirstMs = 10;
  constexpr std::int32_t kLastMs = 1000;
  std::int32_t last = refusal_backoff_ms_.load();
  std::int32_t next = 0;
  do {
    next = last == 0 ? kFirstMs : std::min(kLastMs, last * 2);
  } while (!refusal_backoff_ms_.compare_exchange_weak(last, next));
  return next;
}

void Dispatcher::TakePlace(PlanSlot& slot) {
  std::lock_guard lock(tally_.CounterLock());
  if (!tally_.ThisRoundLocked(slot) || !slot.alongside) return;
  slot.alongside = false;
  alongside_ -= 1;
}

void Dispatcher::NothingServed(const PlanSlot& slot) {
  std::lock_guard lock(tally_.CounterLock());
  if (!tally_.ThisRoundLocked(slot)) return;
  tally_.NothingServedLocked();
  ReachedFailureLimitLocked();
}

bool Dispatcher::SettleIfCompleteLocked() {
  const bool complete = RunComplete();
  if (complete) settled_.Raise();
  return complete;
}

void Dispatcher::AfterItemEnded(bool complete) {
  if (!complete) {
    WakePacer();
    return;
  }
  // The pauses need not go on once the target is reached.
  life_.WakeAll();
}

void Dispatcher::Pause(std::int32_t ms, WorkerStorage* caller) {
  if (ms <= 0) return;
  const Clock::TimePoint until = clock_.Now() + std::chrono::milliseconds(ms);
  const auto over = [this] { return RunOver(); };
  if (loops_ != nullptr && caller != nullptr && caller->Loop() != nullptr) {
    // A client's pause suspends its fiber only: the loop runs the others.
    caller->Loop()->SleepUntil(until, over, &life_.Cancel());
    return;
  }
  life_.WaitUntil(until, over);
}

}  // namespace brennick

#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_options.h"
#include "engine/item_claim.h"
#include "engine/lifetimes.h"
#include "engine/paced_starts.h"
#include "engine/pacer.h"
#include "engine/run_front.h"
#include "engine/run_tally.h"
#include "net/cancel_signal.h"
#include "net/clock.h"
#include "plan/live_values.h"
#include "plan/run_state.h"
#include "runtime/client_loops.h"
#include "runtime/thread_cache.h"

namespace brennick {

class Engine;
struct ClientArgs;

// What the dispatcher reads of the page, outside CounterLock.
struct PageValues {
  bool folder_mode = false;
  bool use_tls = false;
  std::string host_text;
  std::string url_text;
};
PageValues ReadPage(const LiveValues& live, TestKind kind);

// Hands out the run's items: each claim of a plan position under the
// thread limit, the fill-up (ramped or not), a finished client's
// successor, the positions failed connects give back, and the limit of
// failures in a row. Makes each client it claims an item for.
class Dispatcher final : public PaceTarget {
 public:
  // What a client is made with and where it runs, all the engine's.
  struct Parts {
    Engine& engine;
    const LiveValues& live;
    const EngineOptions& options;
    const Clock& clock;
    // None when each client runs on a thread of its own.
    ClientLoops* loops;
    ThreadCache& threads;
    Lifetimes& life;
    CancelSignal& settled;
  };
  explicit Dispatcher(const Parts& parts);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  RunTally& Tally() { return tally_; }
  const RunTally& Tally() const { return tally_; }

  // Under CounterLock, as clients read them there.
  void Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change);
  void SetTarget(std::int32_t target);
  TSMTPConnection ConnectionTemplate() const;
  std::size_t FolderItemCount() const;
  void ResetCounters();

  // A fill-up begins now: what it starts from, and for which round.
  struct FillStart {
    std::int32_t active = 0;
    std::int32_t max_threads = 0;
    Clock::TimePoint start{};
    std::uint64_t generation = 0;
    std::string server_text;  // the server the run's clients go to
  };
  FillStart BeginFill(TestKind kind);
  // The closed loop: up to the thread limit, or a limit that rises over the ramp.
  void Fill(TestKind kind, RunFront& front, const FillStart& fill);
  StartResult StartNextClient(TestKind kind, WorkerStorage* caller,
                              std::shared_ptr<TLSSavedSession> saved = nullptr);
  // The successor of the client whose item held `slot`: none once a later
  // round began, whose items are its own clients'.
  StartResult StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller,
                             std::shared_ptr<TLSSavedSession> saved = nullptr);
  bool StartWindowClosed() const;
  // When a run with a duration starts its last item; none without one.
  std::optional<Clock::TimePoint> StartWindowEnd() const;

  // What a client reports of the item that holds `slot`; one of an earlier
  // round counts nowhere, and goes on with nothing of this one.
  void ConnectFailed(int code, const PlanSlot& slot);
  bool ConnectFailureLimitReached() const { return failure_limit_reached_; }
  void CountFinished(const PlanSlot& slot, const FinishedItem& item);
  std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                 const FinishedItem& item);
  // One more item for a client that carries several at once on its
  // connection (HTTP/2 streams): started outside the thread limit, which
  // counts the connections. None when the run has no more, stops, or is an
  // open loop.
  // `slot`: the connection's first item, whose run the new one must be of.
  std::optional<ContinuedItem> ClaimAlongside(TestKind kind, const PlanSlot& slot);
  void CountAbandoned(const PlanSlot& slot);
  // The connection's item that held its place under the thread limit ended
  // while `slot`, claimed alongside, goes on: `slot` holds the place now.
  void TakePlace(PlanSlot& slot);
  // A connection on which the server served none of its items: no
  // progress, as a failed connect, toward the limit of failures in a row.
  void NothingServed(const PlanSlot& slot);
  // A client waits `ms` before its next connection, unless the run ends first.
  void Backoff(std::int32_t ms, WorkerStorage* caller) { Pause(ms, caller); }
  // A refused connect: the wait before its successor, doubled from the last
  // refusal's, from 10 ms to 1 s.
  std::int32_t RefusalBackoffMs();
  // A connect succeeded: the next refusal's wait starts again from 10 ms.
  void ConnectSucceeded() {
    if (refusal_backoff_ms_.load(std::memory_order_relaxed) != 0) refusal_backoff_ms_ = 0;
  }
  // A client that could not be made, or found no fiber or thread to run on:
  // counted, and its item ends as failed (`internal`) or, as the window
  // has it, without a count.
  void DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept;

  StartResult StartDue(TestKind kind, Clock::TimePoint due, WorkerStorage* caller,
                       PacedStarts& starts) override;
  bool SlotFree(std::int32_t limit) const override { return Occupied() < limit; }
  bool ItemsLeft() const override { return tally_.Counters().Started < tally_.Counters().Target; }
  bool RunOver() const override { return life_.Stopping() || RunComplete(); }

 private:
  // An open loop's item: when it was due, and where its start is noted.
  struct DueItem {
    Clock::TimePoint due;
    PacedStarts* starts;
  };
  // The counter part of a start: the next item counted Started and Active;
  // nothing when `round` is given and another round has begun since.
  // CounterLock held; `now` read by the caller.
  StartResult ClaimItem(TestKind kind, const PageValues& page, bool within_limit,
                        const DueItem* paced, const std::uint64_t* round, Clock::TimePoint now,
                        ClientArgs& args);
  StartResult Dispatch(TestKind kind, WorkerStorage* caller, const DueItem* paced,
                       const std::uint64_t* round,
                       std::shared_ptr<TLSSavedSession> saved = nullptr);
  void FillRamped(TestKind kind, RunFront& front, const FillStart& fill);
  // The failures in a row reached the limit: the run starts nothing more. CounterLock held.
  void ReachedFailureLimitLocked();
  // The target reached: the run is settled, and true. CounterLock held.
  bool SettleIfCompleteLocked();
  // After an item's end, outside the lock: wakes the pacer, or the pauses
  // of a complete run.
  void AfterItemEnded(bool complete);
  void WakePacer() {
    if (options_.rate > 0) life_.WakePacers();
  }
  // `caller`: the storage of the client that pauses, if one does.
  void Pause(std::int32_t ms, WorkerStorage* caller);
  // The thread limit, the ramp applied. CounterLock held.
  std::int32_t ThreadLimit() const;
  // The places taken under the thread limit: the items in flight, less
  // those riding alongside another on its connection.
  std::int32_t Occupied() const { return tally_.Counters().Active - alongside_.load(); }
  // An item of this round ends: one alongside gives up its count. CounterLock held.
  void EndedLocked(const PlanSlot& slot) {
    if (slot.alongside) alongside_ -= 1;
  }
  // The target reached: nothing is left to wait for.
  bool RunComplete() const { return tally_.Counters().Finished >= tally_.Counters().Target; }

  Engine& engine_;
  const LiveValues& live_;
  const EngineOptions& options_;
  const Clock& clock_;
  ClientLoops* const loops_;
  ThreadCache& threads_;
  Lifetimes& life_;
  CancelSignal& settled_;

  RunTally tally_;
  // The rest under CounterLock, the limit's flag apart.
  RunParameters parameters_;
  TSMTPConnection connection_template_;
  // Plan positions handed back by failed connects, reused before new ones.
  std::deque<std::int32_t> returned_positions_;
  std::atomic<bool> failure_limit_reached_{false};
  // Items of this round in flight alongside their connection's first;
  // written under CounterLock.
  std::atomic<std::int32_t> alongside_{0};
  // A fill-up without a ramp goes on: items are claimed alongside only once
  // every place has its connection.
  std::atomic<bool> filling_{false};
  std::atomic<std::int32_t> refusal_backoff_ms_{0};
  Clock::TimePoint run_start_{};
  // Slots the closed loop's ramp has opened so far.
  std::int32_t ramp_slots_ = 0;
};

}  // namespace brennick

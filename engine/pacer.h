#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/engine_options.h"
#include "engine/item_claim.h"
#include "engine/lifetimes.h"
#include "engine/paced_starts.h"
#include "engine/run_front.h"
#include "net/clock.h"
#include "plan/run_state.h"
#include "runtime/client_loops.h"
#include "runtime/thread_cache.h"

namespace brennick {

// What the pacer sees of the run it paces: the dispatcher, or a test's.
class PaceTarget {
 public:
  // Starts the item due at `due`, from the storage of `caller` if given,
  // and notes its start in `starts` under the lock the pacer reads them under.
  virtual StartResult StartDue(TestKind kind, Clock::TimePoint due, WorkerStorage* caller,
                               PacedStarts& starts) = 0;
  // Fewer than `limit` items are active.
  virtual bool SlotFree(std::int32_t limit) const = 0;
  // Not every item of the target has started, as when a failed connect
  // gave its plan position back.
  virtual bool ItemsLeft() const = 0;
  // The run stops or is complete: no wait of the pacer need go on.
  virtual bool RunOver() const = 0;

 protected:
  ~PaceTarget() = default;
};

// The open loop: item k starts at its due time by the rate schedule, once
// a slot is free, whatever happened to earlier items.
class Pacer {
 public:
  // `loops`: none when each client runs on a thread of its own.
  // `starts_lock`: the lock the target notes each start under.
  Pacer(const EngineOptions& options, const Clock& clock, ClientLoops* loops, Lifetimes& life,
        std::mutex& starts_lock);
  Pacer(const Pacer&) = delete;
  Pacer& operator=(const Pacer&) = delete;

  // A run begins: the last one's starts are forgotten.
  void Begin();
  // Paces the run that began at `start` until it is over. On the loops a
  // fiber of the first one paces it and this returns once that has ended,
  // letting the front end's events through meanwhile; otherwise it paces
  // here, letting them through between two starts.
  void Fill(TestKind kind, RunFront& front, PaceTarget& target, Clock::TimePoint start,
            std::int32_t max_threads);
  PacingFigures Figures() const;

 private:
  struct PacedRun {
    TestKind kind;
    PaceTarget* target;
    Clock::TimePoint start;
    std::int32_t max_threads;
  };
  class LoopPacer;
  class Seat;
  // On the loops: a fiber starts each item from its own loop's timers, on
  // that loop while it keeps up, so no thread is woken to hand an item over.
  void PaceOnLoop(const PacedRun& run, WorkerStorage& storage);
  // The schedule itself: item k at its due time, once a slot is free.
  void Pace(const PacedRun& run, const Seat& seat);

  const EngineOptions& options_;
  const Clock& clock_;
  ClientLoops* const loops_;
  Lifetimes& life_;
  std::mutex& starts_lock_;
  // Written by the target's claims, each under starts_lock_.
  PacedStarts starts_;
};

}  // namespace brennick

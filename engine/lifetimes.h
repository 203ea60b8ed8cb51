#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "engine/run_front.h"
#include "net/cancel_signal.h"
#include "net/clock.h"
#include "runtime/client_loops.h"

namespace brennick {

// What an engine may not go before: its clients alive and its pacers on
// the loops; the run's stop; and the one lock and condition that every
// wait off the loops for a change of the run sleeps on.
class Lifetimes {
 public:
  // `loops`: none when each client runs on a thread of its own. `settled`
  // is raised once no client is left, `cancel` by the stop.
  Lifetimes(const Clock& clock, ClientLoops* loops, CancelSignal& cancel, CancelSignal& settled)
      : clock_(clock), loops_(loops), cancel_(cancel), settled_(settled) {}
  Lifetimes(const Lifetimes&) = delete;
  Lifetimes& operator=(const Lifetimes&) = delete;

  void ClientBorn() { alive_.fetch_add(1); }
  void ClientGone();
  int AliveClients() const { return alive_.load(); }
  bool WaitForClients(std::chrono::steady_clock::duration limit) const;
  // Until no client and no pacer is left.
  void WaitForAll() const;

  // A pacer on the loops counts from before it is posted until it has ended.
  void PacerBegins() { pacers_.fetch_add(1); }
  void PacerEnds();
  int Pacers() const { return pacers_.load(); }
  void WaitForPacers() const;
  // A pacer on a loop waits for an item to end, which then wakes the loops'
  // sleepers; counted before it looks at what it waits for.
  void PacerWaits() { pacers_waiting_.fetch_add(1); }
  void PacerWoke() { pacers_waiting_.fetch_sub(1); }
  // An item ended: a pacer waiting for that looks again.
  void WakePacers();

  // Starts nothing more and wakes every waiting client.
  void Stop();
  bool Stopping() const { return stopping_; }
  const CancelSignal& Cancel() const { return cancel_; }

  // Every wait looks again, the sleepers on the loops too.
  void WakeAll();
  // Until `deadline` or done(); true when done() came first.
  bool WaitUntil(Clock::TimePoint deadline, const std::function<bool()>& done) const;
  // Until `deadline` or done(), letting the front end's events through on
  // the way; false when over() comes first.
  bool WaitPumping(RunFront& front, Clock::TimePoint deadline, const std::function<bool()>& over,
                   const std::function<bool()>& done) const;

 private:
  const Clock& clock_;
  ClientLoops* const loops_;
  CancelSignal& cancel_;
  CancelSignal& settled_;
  std::atomic<int> alive_{0};
  std::atomic<bool> stopping_{false};
  // Pacers on the loops not yet ended; the last one leaves under lock_.
  std::atomic<int> pacers_{0};
  std::atomic<int> pacers_waiting_{0};
  // Last: keeps the count every client writes off the line of what follows.
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
};

}  // namespace brennick

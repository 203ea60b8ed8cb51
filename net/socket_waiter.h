#pragma once

#include <cstdint>

#include "net/cancel_signal.h"
#include "net/clock.h"

namespace brennick {

enum class WaitOutcome { kReady, kTimedOut, kCancelled, kFailed };

// Where a client's waits for its sockets happen: on the calling thread, or
// as a suspension in an event loop that runs many clients. Every wait of a
// connection, its connect, its TLS records and its name look-ups goes
// through one of these.
class SocketWaiter {
 public:
  virtual ~SocketWaiter() = default;
  // Until fd is ready for `events` (poll flags), for at most timeout_ms, or
  // until `cancel` is raised. `revents`, when given, receives what was
  // reported for fd.
  virtual WaitOutcome WaitFor(int fd, short events, std::int32_t timeout_ms,
                              const CancelSignal* cancel, short* revents) = 0;
  // The clock its time-outs run on. A deadline that spans several waits is
  // taken on it too, or the two would part on a clock of a test's own.
  virtual const Clock& WaitClock() const { return SteadyTime(); }
  // fd is about to be closed: whatever the waiter keeps for it ends, as the
  // number may soon name another descriptor. Whoever waits on a descriptor
  // through a waiter tells it so before closing it.
  virtual void Forget(int /*fd*/) {}
};

// The clock of the waits through `waiter`; none: the steady clock, poll's.
inline const Clock& WaitClockOf(const SocketWaiter* waiter) {
  return waiter != nullptr ? waiter->WaitClock() : SteadyTime();
}

// Waits on the calling thread with poll; works for any descriptor number.
WaitOutcome WaitForSocket(int fd, short events, std::int32_t timeout_ms, const CancelSignal* cancel,
                          short* revents = nullptr);

// The same through `waiter`; none: on the calling thread.
inline WaitOutcome WaitForSocket(SocketWaiter* waiter, int fd, short events,
                                 std::int32_t timeout_ms, const CancelSignal* cancel,
                                 short* revents = nullptr) {
  if (waiter == nullptr) return WaitForSocket(fd, events, timeout_ms, cancel, revents);
  return waiter->WaitFor(fd, events, timeout_ms, cancel, revents);
}

}  // namespace brennick

#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace brennick {

// The one clock of a run: run start, phase times, pauses, and the deadlines
// of every wait of its clients. Tests that are about time pass a clock of
// their own.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `changed` (with `lock` held) until `done()` or `deadline`;
  // true when done() came first.
  virtual bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline, const std::function<bool()>& done) const = 0;
  // How long a wait for `deadline` that nothing else wakes may block on the
  // system's timers: none, on a clock that moves only when told to.
  virtual std::chrono::nanoseconds BlockingTime(TimePoint deadline) const {
    return std::max<std::chrono::nanoseconds>(deadline - Now(), std::chrono::nanoseconds::zero());
  }
  // Such a wait ended with nothing to wake it: a clock that moves only when
  // told to moves to `deadline`, as real time would have.
  virtual void SkipTo(TimePoint /*deadline*/) const {}
};

class SteadyClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline, const std::function<bool()>& done) const override {
    return changed.wait_until(lock, deadline, done);
  }
};

// The steady clock, for waits that are given no other.
inline const Clock& SteadyTime() {
  static const SteadyClock clock;
  return clock;
}

}  // namespace brennick

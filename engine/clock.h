#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace brennick {

// The one clock of the engine: run start, phase times and pauses. Tests
// that are about time pass a clock of their own.
class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits on `changed` (with `lock` held) until `done()` or `deadline`;
  // true when done() came first.
  virtual bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                         TimePoint deadline, const std::function<bool()>& done) const = 0;
};

class SteadyClock : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                 TimePoint deadline, const std::function<bool()>& done) const override {
    return changed.wait_until(lock, deadline, done);
  }
};

}  // namespace brennick

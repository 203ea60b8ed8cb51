#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/clock.h"
#include "net/socket_waiter.h"

namespace brennick::testing {

// A clock that moves only when told to; a wait for a deadline moves it there.
class FakeClock : public Clock {
 public:
  TimePoint Now() const override { return TimePoint(TimePoint::duration(ticks_.load())); }
  void Advance(std::chrono::microseconds by) {
    ticks_ += std::chrono::duration_cast<TimePoint::duration>(by).count();
  }
  bool WaitUntil(std::condition_variable&, std::unique_lock<std::mutex>&, TimePoint deadline,
                 const std::function<bool()>& done) const override {
    if (done()) return true;
    SkipTo(deadline);
    return done();
  }
  std::chrono::nanoseconds BlockingTime(TimePoint) const override {
    return std::chrono::nanoseconds::zero();
  }
  void SkipTo(TimePoint deadline) const override {
    const std::int64_t until = deadline.time_since_epoch().count();
    std::int64_t now = ticks_.load();
    while (now < until && !ticks_.compare_exchange_weak(now, until)) {
    }
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

// Waits that each take `step` of a fake clock and then find the socket
// ready, whatever it holds: a peer that trickles as slowly as a test wants.
class SteppingWaiter final : public SocketWaiter {
 public:
  SteppingWaiter(FakeClock& clock, std::chrono::milliseconds step) : clock_(clock), step_(step) {}
  WaitOutcome WaitFor(int /*fd*/, short /*events*/, std::int32_t timeout_ms,
                      const CancelSignal* /*cancel*/, short* revents) override {
    timeouts.push_back(timeout_ms);
    // A deadline kept on another clock would never come: the waits fail instead.
    if (timeouts.size() > kMostWaits) return WaitOutcome::kFailed;
    clock_.Advance(step_);
    if (revents != nullptr) *revents = 0;
    return WaitOutcome::kReady;
  }
  const Clock& WaitClock() const override { return clock_; }
  // The time-out each wait was given.
  std::vector<std::int32_t> timeouts;

 private:
  static constexpr std::size_t kMostWaits = 10;
  FakeClock& clock_;
  const std::chrono::milliseconds step_;
};

}  // namespace brennick::testing

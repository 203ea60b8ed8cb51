#pragma once

#include <atomic>
#include <cstdint>

#include "engine/clock.h"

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
    const std::int64_t until = deadline.time_since_epoch().count();
    std::int64_t now = ticks_.load();
    while (now < until && !ticks_.compare_exchange_weak(now, until)) {
    }
    return done();
  }

 private:
  mutable std::atomic<std::int64_t> ticks_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace brennick::testing

#pragma once

#include <chrono>
#include <cstdint>

#include "net/clock.h"

namespace brennick {

// When each item of an open-loop run is due, counted from the run's start.
// Due times come from the item's number alone, so a late item never moves
// the ones after it.
class RateSchedule {
 public:
  // `rate` items per second; over `ramp` the rate rises linearly from 0.
  RateSchedule(double rate, Clock::TimePoint::duration ramp);

  // The time after the start at which item `k` (from 0) is due.
  Clock::TimePoint::duration DueAfter(std::int64_t k) const;
  // The items due before `elapsed`.
  std::int64_t ItemsBefore(Clock::TimePoint::duration elapsed) const;
  double Rate() const { return rate_; }

 private:
  double rate_;
  double ramp_seconds_;
};

}  // namespace brennick

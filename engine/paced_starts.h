#pragma once

#include <chrono>
#include <cstdint>

#include "net/clock.h"

namespace brennick {

// How well an open-loop run kept its schedule.
struct PacingFigures {
  double requested_rate = 0;
  // Items started per second between the first start and the last of the
  // steady part: those due after the ramp and the warm-up.
  double achieved_rate = 0;
  // With a ramp: the rate it asked for on average, and the one it held.
  bool ramped = false;
  double ramp_requested_rate = 0;
  double ramp_achieved_rate = 0;
  std::int64_t started = 0;
  // How long after its due time the last item started.
  std::chrono::microseconds last_lateness{0};
};

// The starts of an open loop's items, each noted by the claim that counts
// it, under the lock they are read under.
class PacedStarts {
 public:
  using Duration = Clock::TimePoint::duration;

  PacedStarts(Duration ramp, Duration warmup) : ramp_(ramp), warmup_(warmup) {}

  void Clear();
  // The item due `after` the run's start began at `now`, `late` behind its time.
  void Add(Duration after, Duration late, Clock::TimePoint now);
  PacingFigures Figures(double requested_rate) const;

 private:
  // Starts counted with the first and the last of them, for their rate.
  struct StartSpan {
    std::int64_t count = 0;
    Clock::TimePoint first{};
    Clock::TimePoint last{};
    void Add(Clock::TimePoint at);
    double Rate() const;
  };

  const Duration ramp_;
  const Duration warmup_;
  std::int64_t started_ = 0;
  Duration last_lateness_{};
  StartSpan steady_;
  StartSpan ramp_starts_;
};

}  // namespace brennick

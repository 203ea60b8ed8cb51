#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "net/clock.h"

namespace brennick {

// The clients alive over a stretch of time.
struct AliveSample {
  std::int32_t peak = 0;
  // Client-nanoseconds: the mean over the stretch is this over its length.
  long double area_ns = 0;
};

// The clients alive since the last sample, from every change of their
// count; the owner's lock guards it.
class AliveGauge {
 public:
  // The count went from `before` to `after` at `now`.
  void Changed(std::int32_t before, std::int32_t after, Clock::TimePoint now) {
    if (now > since_) {
      area_ns_ += static_cast<long double>(before) *
                  static_cast<long double>(
                      std::chrono::duration_cast<std::chrono::nanoseconds>(now - since_).count());
      since_ = now;
    }
    peak_ = std::max(peak_, after);
  }

  // The stretch up to `now`, `alive` still alive; the next one starts from them.
  AliveSample Take(std::int32_t alive, Clock::TimePoint now) {
    Changed(alive, alive, now);
    const AliveSample sample{peak_, area_ns_};
    peak_ = alive;
    area_ns_ = 0;
    return sample;
  }

 private:
  Clock::TimePoint since_{};
  std::int32_t peak_ = 0;
  long double area_ns_ = 0;
};

}  // namespace brennick

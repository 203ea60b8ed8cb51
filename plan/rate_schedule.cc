#include "plan/rate_schedule.h"

#include <cmath>

namespace brennick {
namespace {

Clock::TimePoint::duration FromSeconds(double seconds) {
  return std::chrono::duration_cast<Clock::TimePoint::duration>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

RateSchedule::RateSchedule(double rate, Clock::TimePoint::duration ramp)
    : rate_(rate), ramp_seconds_(std::chrono::duration<double>(ramp).count()) {}

Clock::TimePoint::duration RateSchedule::DueAfter(std::int64_t k) const {
  if (rate_ <= 0) return Clock::TimePoint::duration::max();
  const auto items = static_cast<double>(k);
  // Over the ramp the items due by t are rate * t^2 / (2 * ramp); after it,
  // the ramp's half lies behind every item.
  const double in_ramp = rate_ * ramp_seconds_ / 2;
  if (items < in_ramp) return FromSeconds(std::sqrt(2 * ramp_seconds_ * items / rate_));
  return FromSeconds(items / rate_ + ramp_seconds_ / 2);
}

std::int64_t RateSchedule::ItemsBefore(Clock::TimePoint::duration elapsed) const {
  if (rate_ <= 0 || elapsed <= Clock::TimePoint::duration::zero()) return 0;
  const double t = std::chrono::duration<double>(elapsed).count();
  const double due =
      t < ramp_seconds_ ? rate_ * t * t / (2 * ramp_seconds_) : rate_ * (t - ramp_seconds_ / 2);
  // Item k is due at k's time: those strictly before `elapsed` are ceil(due).
  auto count = static_cast<std::int64_t>(std::ceil(due - 1e-9));
  // Rounding at the boundary must agree with DueAfter.
  constexpr int kSteps = 4;
  for (int i = 0; i < kSteps && count > 0 && DueAfter(count - 1) >= elapsed; ++i) --count;
  for (int i = 0; i < kSteps && DueAfter(count) < elapsed; ++i) ++count;
  return count;
}

}  // namespace brennick

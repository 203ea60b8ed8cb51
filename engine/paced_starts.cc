#include "engine/paced_starts.h"

#include <algorithm>

namespace brennick {

void PacedStarts::StartSpan::Add(Clock::TimePoint at) {
  if (count == 0) first = at;
  last = at;
  count += 1;
}

double PacedStarts::StartSpan::Rate() const {
  const double span = std::chrono::duration<double>(last - first).count();
  return count > 1 && span > 0 ? static_cast<double>(count - 1) / span : 0;
}

void PacedStarts::Clear() {
  started_ = 0;
  last_lateness_ = {};
  steady_ = {};
  ramp_starts_ = {};
}

void PacedStarts::Add(Duration after, Duration late, Clock::TimePoint now) {
  started_ += 1;
  // The rate held is the steady part's: a rising or warming start would
  // pull it below what the server was asked to take.
  if (after >= std::max(ramp_, warmup_)) {
    steady_.Add(now);
  } else if (after < ramp_) {
    ramp_starts_.Add(now);
  }
  last_lateness_ = late;
}

PacingFigures PacedStarts::Figures(double requested_rate) const {
  PacingFigures figures;
  figures.requested_rate = requested_rate;
  figures.started = started_;
  figures.last_lateness = std::chrono::duration_cast<std::chrono::microseconds>(last_lateness_);
  figures.achieved_rate = steady_.Rate();
  if (ramp_ > Duration::zero()) {
    // A linear rise from nothing asks for half the rate on average.
    figures.ramped = true;
    figures.ramp_requested_rate = requested_rate / 2;
    // Over the ramp's whole time, as the requested average is.
    figures.ramp_achieved_rate =
        static_cast<double>(ramp_starts_.count) / std::chrono::duration<double>(ramp_).count();
  }
  return figures;
}

}  // namespace brennick

#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

#include "stats/latency_histogram.h"

namespace brennick {

// Sums of the counts of merged files. No real run comes near what the
// types hold, so a sum that would pass it is a file that is wrong, refused
// with std::overflow_error rather than wrapped into a small number.
template <std::integral T>
T CheckedSum(T a, T b) {
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) {
    throw std::overflow_error("counts that add up to more than " +
                              std::to_string(std::numeric_limits<T>::max()));
  }
  return sum;
}

template <std::integral T>
void Add(T& total, T more) {
  total = CheckedSum(total, more);
}

inline void Add(LatencyHistogram& total, const LatencyHistogram& more) {
  // No bucket holds more than the whole: a whole that fits keeps every bucket in range.
  (void)CheckedSum(total.Count(), more.Count());
  total.Merge(more);
}

}  // namespace brennick

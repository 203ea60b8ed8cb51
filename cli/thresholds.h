#pragma once

#include <optional>
#include <string>
#include <vector>

#include "stats/run_statistics.h"

namespace brennick {

inline constexpr int kExitFailedThresholds = 3;
inline constexpr const char* kFailedThresholdsState = "Failed thresholds";

// Limits a run must keep to pass; none set: nothing is checked.
struct ThresholdLimits {
  // Whole-item latency percentiles, in milliseconds.
  std::optional<double> p50_ms;
  std::optional<double> p90_ms;
  std::optional<double> p99_ms;
  std::optional<double> p99_9_ms;
  // Items that did not finish, in percent of the items that ended.
  std::optional<double> error_rate_percent;

  bool Any() const { return p50_ms || p90_ms || p99_ms || p99_9_ms || error_rate_percent; }
};

struct ThresholdResult {
  std::string name;  // the option without its dashes: "max-p99"
  double limit = 0;
  double value = 0;
  bool passed = true;
};

// One result per limit set, in the order of the options' help.
std::vector<ThresholdResult> CheckThresholds(const ThresholdLimits& limits,
                                             const StatisticsSnapshot& statistics);

bool AllPassed(const std::vector<ThresholdResult>& results);

// "max-p99: 12.500 ms, limit 10.000 ms, over by 2.500 ms", or "... passed".
std::string ThresholdLine(const ThresholdResult& result);

}  // namespace brennick

/*
 * Judges a statistics snapshot against optional limits and words the outcome. CheckThresholds
 * makes one result for each limit that is set, AllPassed reduces them to one verdict, and
 * ThresholdLine turns a single result into text. The name given in CheckThresholds also decides
 * the unit later, percent or milliseconds.
 */
#include "cli/thresholds.h"

#include <algorithm>
#include <cstdio>

namespace brennick {
namespace {

bool IsPercent(const ThresholdResult& result) { return result.name == "max-error-rate"; }

std::string Figure(double value, bool percent) {
  char text[64];
  std::snprintf(text, sizeof text, percent ? "%.3f %%" : "%.3f ms", value);
  return text;
}

}  // namespace

std::vector<ThresholdResult> CheckThresholds(const ThresholdLimits& limits,
                                             const StatisticsSnapshot& statistics) {
  std::vector<ThresholdResult> results;
  const auto check = [&results](const char* name, const std::optional<double>& limit,
                                double value) {
    if (limit) results.push_back({name, *limit, value, value <= *limit});
  };
  const LatencyHistogram& items = statistics.items;
  // The cast comes before the division, so 12500 becomes 12.5 and 999 is not cut to 0.
  const auto ms = [&items](double q) { return static_cast<double>(items.Percentile(q)) / 1000; };
  check("max-p50", limits.p50_ms, ms(0.5));
  check("max-p90", limits.p90_ms, ms(0.9));
  check("max-p99", limits.p99_ms, ms(0.99));
  check("max-p99-9", limits.p99_9_ms, ms(0.999));
  std::uint64_t ended = 0;
  for (const std::uint64_t count : statistics.kinds) ended += count;
  // Every kind but kFinished counts as an error: 3 of 200 ended items give 1.5 %.
  const std::uint64_t unfinished = ended - statistics.Count(OutcomeKind::kFinished);
  // With no ended items the rate is 0, since 0/0 would be NaN and fail the limit.
  check("max-error-rate", limits.error_rate_percent,
        ended == 0 ? 0.0 : 100.0 * static_cast<double>(unfinished) / static_cast<double>(ended));
  return results;
}

bool AllPassed(const std::vector<ThresholdResult>& results) {
  // An empty list counts as a pass.
  return std::all_of(results.begin(), results.end(),
                     [](const ThresholdResult& r) { return r.passed; });
}

std::string ThresholdLine(const ThresholdResult& result) {
  const bool percent = IsPercent(result);
  std::string line = result.name + ": " + Figure(result.value, percent) + ", limit " +
                     Figure(result.limit, percent);
  if (result.passed) return line + ", passed";
  return line + ", over by " + Figure(result.value - result.limit, percent);
}

}  // namespace brennick

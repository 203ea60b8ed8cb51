#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/alive_gauge.h"
#include "engine/run_tally.h"
#include "stats/run_statistics.h"

namespace brennick {

class Engine;

// The run at one moment. The live line, the seconds of --out, the metrics
// and the summary all read their figures from one of these, so that each
// figure is worked out here and nowhere else.
struct RunSnapshot {
  using TimePoint = std::chrono::steady_clock::time_point;

  TimePoint at{};
  // Since the first start: every round of infinite mode is one run here.
  std::chrono::milliseconds elapsed{0};
  RunTotals totals;
  std::int64_t connections_open = 0;
  // The clients alive, and the most an event loop ran behind, since the
  // snapshot before.
  AliveSample alive;
  double loop_lag_ms = 0;
  StatisticsSnapshot statistics;

  std::int64_t Succeeded() const { return totals.finished - totals.failed; }
  // Over the elapsed time (at least 1 ms), truncated to hundredths.
  double ItemsPerSec() const;
  double KbPerSec() const;
};

// Takes the snapshots of one run; the only reader of the engine's figures
// on the command line while it runs.
class RunMonitor {
 public:
  explicit RunMonitor(Engine& engine) : engine_(engine) {}

  // The first start of the run; later rounds keep it.
  void MarkStart(RunSnapshot::TimePoint at) {
    if (!first_start_) first_start_ = at;
  }
  RunSnapshot Take(RunSnapshot::TimePoint now);

 private:
  Engine& engine_;
  std::optional<RunSnapshot::TimePoint> first_start_;
};

}  // namespace brennick

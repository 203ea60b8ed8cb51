#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "cli/metrics_text.h"
#include "cli/run_monitor.h"

namespace brennick {

// The figures a scrape is answered with: the run's loop publishes them,
// the metrics server's thread renders the last published, so that a
// scrape reads nothing of the engine.
class MetricsBoard {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  explicit MetricsBoard(std::string run_id);

  // Takes the snapshot's figures when a second has passed since the last
  // time, or always with `now_anyway` (the run's start and end).
  void Publish(const RunSnapshot& snapshot, bool now_anyway = false);
  std::string Render(MetricsFormat format) const;

  static constexpr std::chrono::seconds kEvery{1};

 private:
  mutable std::mutex lock_;
  MetricsSample sample_;
  // Of the loop's thread alone.
  TimePoint last_at_{};
  std::int64_t last_finished_ = 0;
};

}  // namespace brennick

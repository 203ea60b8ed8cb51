#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "cli/metrics_text.h"
#include "cli/run_monitor.h"

namespace brennick {

// The figures a scrape is answered with: the run's loop publishes them,
// the metrics server's thread renders the last published, so that a
// scrape reads nothing of the engine, and every figure of one page is of
// one snapshot.
class MetricsBoard {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  MetricsBoard(std::string run_id, TestKind test);

  // Takes the snapshot's figures when a second has passed since the last
  // time, or always with `now_anyway` (the run's start).
  void Publish(const RunSnapshot& snapshot, bool now_anyway = false);
  // The run's last snapshot: nothing is published after it.
  void PublishFinal(const RunSnapshot& snapshot);
  std::string Render(MetricsFormat format) const;

  static constexpr std::chrono::seconds kEvery{1};

 private:
  void Take(const RunSnapshot& snapshot, bool ended);

  mutable std::mutex lock_;
  MetricsSample sample_;
  // Of the loop's thread alone.
  TimePoint last_at_{};
  bool ended_ = false;
};

}  // namespace brennick

#include "cli/metrics_board.h"

#include <utility>

namespace brennick {

MetricsBoard::MetricsBoard(std::string run_id) { sample_.run_id = std::move(run_id); }

void MetricsBoard::Publish(const RunSnapshot& snapshot, bool now_anyway) {
  const TimePoint now = snapshot.at;
  if (!now_anyway && last_at_ != TimePoint{} && now - last_at_ < kEvery) return;
  const RunTotals& totals = snapshot.totals;
  MetricsSample next;
  next.started = totals.started;
  next.succeeded = snapshot.Succeeded();
  next.failed = totals.failed;
  next.bytes = totals.bytes;
  next.live_connections = totals.active;
  const double seconds = std::chrono::duration<double>(now - last_at_).count();
  if (last_at_ != TimePoint{} && seconds > 0) {
    next.items_per_second = static_cast<double>(totals.finished - last_finished_) / seconds;
  }
  next.statistics = snapshot.statistics;
  last_at_ = now;
  last_finished_ = totals.finished;
  std::lock_guard hold(lock_);
  next.run_id = std::move(sample_.run_id);
  sample_ = std::move(next);
}

std::string MetricsBoard::Render(MetricsFormat format) const {
  std::lock_guard hold(lock_);
  return RenderMetrics(sample_, format);
}

}  // namespace brennick

#include "cli/metrics_board.h"

#include <utility>

namespace brennick {

MetricsBoard::MetricsBoard(std::string run_id, TestKind test) {
  sample_.run_id = std::move(run_id);
  sample_.test = test;
}

void MetricsBoard::Publish(const RunSnapshot& snapshot, bool now_anyway) {
  if (ended_) return;
  if (!now_anyway && last_at_ != TimePoint{} && snapshot.at - last_at_ < kEvery) return;
  Take(snapshot, false);
}

void MetricsBoard::PublishFinal(const RunSnapshot& snapshot) {
  if (ended_) return;
  Take(snapshot, true);
  ended_ = true;
}

void MetricsBoard::Take(const RunSnapshot& snapshot, bool ended) {
  const RunTotals& totals = snapshot.totals;
  MetricsSample next;
  next.started = totals.started;
  next.succeeded = snapshot.Succeeded();
  next.failed = totals.failed;
  next.bytes_sent = totals.bytes_sent;
  next.bytes_received = totals.bytes_received;
  next.connections = totals.connections;
  next.live_connections = totals.active;
  next.ended = ended;
  next.statistics = snapshot.statistics;
  last_at_ = snapshot.at;
  std::lock_guard hold(lock_);
  next.run_id = std::move(sample_.run_id);
  next.test = sample_.test;
  sample_ = std::move(next);
}

std::string MetricsBoard::Render(MetricsFormat format) const {
  std::lock_guard hold(lock_);
  return RenderMetrics(sample_, format);
}

}  // namespace brennick

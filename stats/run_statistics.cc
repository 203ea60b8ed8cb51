#include "stats/run_statistics.h"

#include <sched.h>

#include <thread>

namespace brennick {

struct alignas(64) RunStatistics::Shard {
  mutable std::mutex lock;
  StatisticsSnapshot tally;
};

RunStatistics::RunStatistics() {
  const unsigned count = std::max(1U, std::thread::hardware_concurrency());
  shards_.reserve(count);
  for (unsigned i = 0; i < count; ++i) shards_.push_back(std::make_unique<Shard>());
}

RunStatistics::~RunStatistics() = default;

RunStatistics::Shard& RunStatistics::ShardHere() {
  const int cpu = sched_getcpu();
  const std::size_t i = cpu < 0 ? 0 : static_cast<std::size_t>(cpu) % shards_.size();
  return *shards_[i];
}

void RunStatistics::Record(const ItemOutcome& outcome) {
  Shard& shard = ShardHere();
  std::lock_guard hold(shard.lock);
  StatisticsSnapshot& t = shard.tally;
  t.kinds[static_cast<std::size_t>(outcome.kind)] += 1;
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    if (outcome.phase_us[p] >= 0) t.phases[p].Record(outcome.phase_us[p]);
  }
  // Every response whose status was read counts under it, whole or not.
  if (outcome.test == TestKind::kHttp && outcome.http_status >= 0) {
    t.http_status[outcome.http_status] += 1;
  }
  if (outcome.kind != OutcomeKind::kFinished) {
    const ErrorKey key{outcome.kind, outcome.phase, outcome.code};
    t.errors[key] += 1;
    if (!outcome.detail.empty()) t.details.try_emplace(key, outcome.detail);
    return;
  }
  t.items.Record(outcome.total_us);
}

void RunStatistics::RecordLateness(std::int64_t micros) {
  if (micros < kLateMicros) return;
  Shard& shard = ShardHere();
  std::lock_guard hold(shard.lock);
  shard.tally.late.Record(micros);
}

StatisticsSnapshot RunStatistics::Snapshot() const {
  StatisticsSnapshot all;
  for (const auto& shard : shards_) {
    std::lock_guard hold(shard->lock);
    const StatisticsSnapshot& t = shard->tally;
    for (std::size_t p = 0; p < kPhaseCount; ++p) all.phases[p].Merge(t.phases[p]);
    all.items.Merge(t.items);
    all.late.Merge(t.late);
    for (std::size_t k = 0; k < kOutcomeKindCount; ++k) all.kinds[k] += t.kinds[k];
    for (const auto& [key, n] : t.errors) all.errors[key] += n;
    for (const auto& [key, said] : t.details) all.details.try_emplace(key, said);
    for (const auto& [code, n] : t.http_status) all.http_status[code] += n;
  }
  return all;
}

void RunStatistics::Clear() {
  for (const auto& shard : shards_) {
    std::lock_guard hold(shard->lock);
    shard->tally = StatisticsSnapshot{};
  }
}

}  // namespace brennick

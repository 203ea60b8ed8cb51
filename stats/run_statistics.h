#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "stats/item_outcome.h"
#include "stats/latency_histogram.h"

namespace brennick {

// An error of one kind, in one phase, with one code.
struct ErrorKey {
  OutcomeKind kind = OutcomeKind::kFailed;
  Phase phase = Phase::kConnect;
  int code = 0;
  auto operator<=>(const ErrorKey&) const = default;
};

// What a run's items came to, merged from every shard.
struct StatisticsSnapshot {
  std::array<LatencyHistogram, kPhaseCount> phases;
  // Whole items that finished, start to end.
  LatencyHistogram items;
  std::array<std::uint64_t, kOutcomeKindCount> kinds{};
  std::map<ErrorKey, std::uint64_t> errors;
  // For errors that quote the server: what it said the first time.
  std::map<ErrorKey, std::string> details;
  // HTTP status of every response whose status line was read.
  std::map<int, std::uint64_t> http_status;
  // Open-loop items that started late, by how late (µs past the due time).
  LatencyHistogram late;

  std::uint64_t Count(OutcomeKind kind) const { return kinds[static_cast<std::size_t>(kind)]; }
};
// Small enough for any stack, a client fiber's too: the histograms' buckets
// are on the heap.
static_assert(sizeof(StatisticsSnapshot) <= 4096);

// Item outcomes of the current run. Recording takes only the lock of the
// shard of the processor it runs on, so clients on different processors
// never wait for each other; reading merges the shards.
class RunStatistics {
 public:
  RunStatistics();
  RunStatistics(const RunStatistics&) = delete;
  RunStatistics& operator=(const RunStatistics&) = delete;
  ~RunStatistics();

  void Record(const ItemOutcome& outcome);
  // An open-loop item started `micros` after its due time; below a
  // millisecond it is a thread's wake-up, not a late start.
  void RecordLateness(std::int64_t micros);
  static constexpr std::int64_t kLateMicros = 1000;
  StatisticsSnapshot Snapshot() const;
  void Clear();

 private:
  struct Shard;
  Shard& ShardHere();
  std::vector<std::unique_ptr<Shard>> shards_;
};

}  // namespace brennick

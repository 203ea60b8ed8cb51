#include "stats/run_statistics.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

ItemOutcome Outcome(OutcomeKind kind, Phase phase, int code, std::int64_t total_us) {
  ItemOutcome o;
  o.test = TestKind::kHttp;
  o.kind = kind;
  o.phase = phase;
  o.code = code;
  if (kind == OutcomeKind::kFinished) o.http_status = code;
  o.total_us = total_us;
  o.phase_us[static_cast<std::size_t>(Phase::kConnect)] = total_us / 2;
  return o;
}

TEST(RunStatistics, MergesWhatManyThreadsRecordedByKindPhaseAndCode) {
  RunStatistics stats;
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&stats, t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 5 == 0) {
          stats.Record(Outcome(OutcomeKind::kTimedOut, Phase::kHeader, 0, 1000));
        } else {
          stats.Record(
              Outcome(OutcomeKind::kFinished, Phase::kResponseBody, i % 2 ? 200 : 404, 100 + t));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();

  const StatisticsSnapshot s = stats.Snapshot();
  constexpr std::uint64_t kTimedOut = kThreads * kEach / 5;
  EXPECT_EQ(s.Count(OutcomeKind::kTimedOut), kTimedOut);
  EXPECT_EQ(s.Count(OutcomeKind::kFinished), kThreads * kEach - kTimedOut);
  EXPECT_EQ(s.errors.size(), 1U);
  EXPECT_EQ((s.errors.at({OutcomeKind::kTimedOut, Phase::kHeader, 0})), kTimedOut);
  EXPECT_EQ(s.http_status.at(200) + s.http_status.at(404), kThreads * kEach - kTimedOut);
  EXPECT_EQ(s.items.Count(), kThreads * kEach - kTimedOut);
  EXPECT_EQ(s.items.Min(), 100);
  EXPECT_EQ(s.items.Max(), 100 + kThreads - 1);
  // Every item went through its connect, failed or not.
  EXPECT_EQ(s.phases[static_cast<std::size_t>(Phase::kConnect)].Count(), kThreads * kEach);

  stats.Clear();
  EXPECT_EQ(stats.Snapshot().items.Count(), 0U);
}

}  // namespace
}  // namespace brennick

#include "stats/latency_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

using Values = std::vector<std::int64_t>;
constexpr std::int64_t kHour = LatencyHistogram::kMaxValue;

LatencyHistogram Of(const Values& values) {
  LatencyHistogram h;
  for (const std::int64_t v : values) h.Record(v);
  return h;
}

Values Uniform(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::int64_t> d(1, 2'000'000);
  Values v(20'000);
  for (auto& x : v) x = d(rng);
  return v;
}

Values LogUniform(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> d(0.0, std::log(static_cast<double>(kHour)));
  Values v(20'000);
  for (auto& x : v) x = std::clamp<std::int64_t>(std::llround(std::exp(d(rng))), 1, kHour);
  return v;
}

// A few values repeated often, the shape of a server with a handful of fixed delays.
Values Spikes(std::mt19937_64& rng) {
  const Values spikes = {1, 127, 128, 5'003, 1'000'001, kHour};
  std::discrete_distribution<std::size_t> pick({40, 5, 5, 30, 19, 1});
  Values v(10'000);
  for (auto& x : v) x = spikes[pick(rng)];
  return v;
}

Values Tiny(std::mt19937_64& rng) {
  std::uniform_int_distribution<std::int64_t> d(1, 100'000);
  Values v(7);
  for (auto& x : v) x = d(rng);
  return v;
}

struct Distribution {
  const char* name;
  std::function<Values(std::mt19937_64&)> make;
};

void PrintTo(const Distribution& d, std::ostream* os) { *os << d.name; }

class HistogramOverDistribution : public testing::TestWithParam<Distribution> {
 protected:
  Values Draw() {
    std::mt19937_64 rng(20240611);
    return GetParam().make(rng);
  }
};

TEST_P(HistogramOverDistribution, PercentileWithinBoundOfExactOrderStatistic) {
  Values values = Draw();
  const LatencyHistogram h = Of(values);
  std::sort(values.begin(), values.end());
  ASSERT_EQ(h.Count(), values.size());
  EXPECT_EQ(h.Min(), values.front());
  EXPECT_EQ(h.Max(), values.back());
  for (const double q : {0.0, 0.5, 0.9, 0.99, 0.999, 1.0}) {
    const double wanted = std::ceil(q * static_cast<double>(values.size()));
    const auto rank = std::clamp<std::size_t>(static_cast<std::size_t>(wanted), 1, values.size());
    const std::int64_t exact = values[rank - 1];
    const std::int64_t got = h.Percentile(q);
    // The documented bound: 1/128 of the true value, tighter than 1 %.
    EXPECT_LE(std::abs(got - exact) * 128, exact) << "q=" << q << " exact=" << exact;
    if (exact < 128) {
      EXPECT_EQ(got, exact) << "q=" << q;
    }
  }
  EXPECT_EQ(h.Percentile(0.0), values.front());
  EXPECT_EQ(h.Percentile(1.0), values.back());
}

TEST_P(HistogramOverDistribution, MergeOfRandomShardsInAnyOrderIsTheWhole) {
  const Values values = Draw();
  std::mt19937_64 rng(7);
  std::vector<LatencyHistogram> shards(5);
  std::uniform_int_distribution<std::size_t> shard(0, shards.size() - 1);
  for (const std::int64_t v : values) shards[shard(rng)].Record(v);
  shards.emplace_back();  // an empty shard merges as nothing

  const LatencyHistogram whole = Of(values);
  for (int round = 0; round < 3; ++round) {
    std::shuffle(shards.begin(), shards.end(), rng);
    LatencyHistogram merged;
    for (const auto& s : shards) merged.Merge(s);
    EXPECT_EQ(merged, whole);
  }
  LatencyHistogram ab = shards[0];
  ab.Merge(shards[1]);
  LatencyHistogram ba = shards[1];
  ba.Merge(shards[0]);
  EXPECT_EQ(ab, ba);
}

TEST_P(HistogramOverDistribution, CompactRoundTripIsExact) {
  const LatencyHistogram h = Of(Draw());
  const LatencyHistogram::Compact c = h.ToCompact();
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < c.buckets.size(); ++k) {
    EXPECT_GT(c.buckets[k].second, 0U);
    if (k > 0) {
      EXPECT_LT(c.buckets[k - 1].first, c.buckets[k].first);
    }
    total += c.buckets[k].second;
  }
  EXPECT_EQ(total, h.Count());
  EXPECT_EQ(LatencyHistogram::FromCompact(c), h);
  EXPECT_EQ(LatencyHistogram::FromCompact(c).ToCompact(), c);
}

TEST_P(HistogramOverDistribution, SubtractingAnEarlierSnapshotLeavesExactlyTheLaterValues) {
  const Values values = Draw();
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<std::size_t> cut(0, values.size());
  for (int round = 0; round < 5; ++round) {
    const auto split = values.begin() + static_cast<std::ptrdiff_t>(cut(rng));
    const LatencyHistogram earlier = Of(Values(values.begin(), split));
    const LatencyHistogram later_only = Of(Values(split, values.end()));
    LatencyHistogram difference = Of(values);
    difference.Subtract(earlier);

    const LatencyHistogram::Compact got = difference.ToCompact();
    const LatencyHistogram::Compact want = later_only.ToCompact();
    EXPECT_EQ(got.buckets, want.buckets);
    EXPECT_EQ(difference.Count(), later_only.Count());
    if (earlier.Count() == 0) {
      EXPECT_EQ(difference, later_only);
      continue;
    }
    if (later_only.Count() == 0) {
      EXPECT_EQ(difference, LatencyHistogram());
      continue;
    }
    EXPECT_EQ(difference.Min(), LatencyHistogram::BucketLowerBound(want.buckets.front().first));
    EXPECT_EQ(difference.Max(),
              std::min(LatencyHistogram::BucketUpperBound(want.buckets.back().first) - 1, kHour));
    // Still a histogram its own compact form describes.
    EXPECT_EQ(LatencyHistogram::FromCompact(got), difference);
  }
}

TEST_P(HistogramOverDistribution, ConcurrentSnapshotEqualsPlainHistogram) {
  const Values values = Draw();
  ConcurrentHistogram concurrent;
  constexpr std::size_t kThreads = 4;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&concurrent, &values, t] {
      for (std::size_t i = t; i < values.size(); i += kThreads) concurrent.Record(values[i]);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(concurrent.Snapshot(), Of(values));

  concurrent.Reset();
  EXPECT_EQ(concurrent.Snapshot(), LatencyHistogram());
  concurrent.Record(values.front());
  EXPECT_EQ(concurrent.Snapshot(), Of({values.front()}));
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, HistogramOverDistribution,
    testing::Values(Distribution{"Uniform", Uniform}, Distribution{"LogUniform1usTo1h", LogUniform},
                    Distribution{"Spikes", Spikes}, Distribution{"SevenValues", Tiny}),
    [](const testing::TestParamInfo<Distribution>& info) { return std::string(info.param.name); });

TEST(LatencyHistogram, EmptyReportsZeros) {
  const LatencyHistogram h;
  EXPECT_EQ(h.Count(), 0U);
  EXPECT_EQ(h.Min(), 0);
  EXPECT_EQ(h.Max(), 0);
  EXPECT_EQ(h.Percentile(0.5), 0);
  EXPECT_EQ(h.Percentile(1.0), 0);
  EXPECT_TRUE(h.ToCompact().buckets.empty());
  EXPECT_EQ(LatencyHistogram::FromCompact(h.ToCompact()), h);
}

TEST(LatencyHistogram, ClampsBelowOneMicrosecondAndAboveOneHour) {
  LatencyHistogram h;
  h.Record(0);
  h.Record(-5);
  h.Record(std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(h.Min(), 1);
  EXPECT_EQ(h.Max(), 1);
  EXPECT_EQ(h, Of({1, 1, 1}));
  h.Record(kHour + 1);
  h.Record(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(h.Max(), kHour);
  EXPECT_EQ(h.Percentile(1.0), kHour);
  EXPECT_EQ(h.Percentile(0.99), kHour);  // kept within Max() although the bucket reaches past it
  EXPECT_EQ(h, Of({1, 1, 1, kHour, kHour}));

  ConcurrentHistogram c;
  c.Record(-1);
  c.Record(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(c.Snapshot(), Of({1, kHour}));
}

TEST(LatencyHistogram, RecordWithCountEqualsRepeatedRecords) {
  LatencyHistogram once;
  once.Record(4'321, 5);
  once.Record(9, 0);  // a zero count changes nothing, not even the min
  EXPECT_EQ(once, Of({4'321, 4'321, 4'321, 4'321, 4'321}));
}

// Counts near 2^64 stop at the largest a counter holds: a merge of two
// never wraps to a handful of items.
TEST(LatencyHistogram, CountsStopAtTheLargestInsteadOfWrapping) {
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t kOverHalf = (std::uint64_t{1} << 63) + 1;
  const struct {
    const char* name;
    std::function<LatencyHistogram()> make;
    std::uint64_t count;
  } cases[] = {
      {"merged in one bucket",
       [] {
         LatencyHistogram a;
         a.Record(500, kOverHalf);
         a.Merge(a);
         return a;
       },
       kMost},
      {"merged in two buckets",
       [] {
         LatencyHistogram a;
         a.Record(500, kOverHalf);
         LatencyHistogram b;
         b.Record(90'000, kOverHalf);
         a.Merge(b);
         return a;
       },
       kMost},
      {"recorded twice",
       [] {
         LatencyHistogram a;
         a.Record(500, kMost - 1);
         a.Record(500, 5);
         return a;
       },
       kMost},
  };
  for (const auto& c : cases) {
    const LatencyHistogram h = c.make();
    EXPECT_EQ(h.Count(), c.count) << c.name;
    // The ranks still fall in the buckets that hold values, the last one's at the top.
    EXPECT_GE(h.Percentile(0.5), 500) << c.name;
    EXPECT_EQ(LatencyHistogram::BucketIndex(h.Percentile(0.999999)),
              LatencyHistogram::BucketIndex(h.Max()))
        << c.name;
  }
}

TEST(LatencyHistogram, SubtractRefusesAHistogramThatIsNotEarlier) {
  LatencyHistogram h = Of({5, 500});
  EXPECT_THROW(h.Subtract(Of({5, 5})), std::invalid_argument);
  EXPECT_THROW(h.Subtract(Of({7})), std::invalid_argument);
  EXPECT_EQ(h, Of({5, 500}));  // a refused subtraction changes nothing
  h.Subtract(LatencyHistogram());
  EXPECT_EQ(h, Of({5, 500}));
  h.Subtract(h);
  EXPECT_EQ(h, LatencyHistogram());
}

TEST(LatencyHistogram, FromCompactRejectsWhatToCompactCannotProduce) {
  using C = LatencyHistogram::Compact;
  const std::uint32_t i100 = LatencyHistogram::BucketIndex(100);
  const std::uint32_t i200 = LatencyHistogram::BucketIndex(200);
  const C bad[] = {
      {{{LatencyHistogram::kBucketCount, 1}}, kHour, kHour},  // index out of range
      {{{i200, 1}, {i100, 1}}, 100, 200},                     // descending
      {{{i100, 1}, {i100, 1}}, 100, 100},                     // duplicate
      {{{i100, 0}}, 100, 100},                                // zero count
      {{{i100, std::numeric_limits<std::uint64_t>::max()}, {i200, 1}}, 100, 200},  // overflow
      {{{i100, 1}}, 99, 100},              // min outside first bucket
      {{{i100, 1}, {i200, 1}}, 100, 100},  // max outside last bucket
      {{}, 0, 5},                          // max without values
  };
  for (const C& c : bad) EXPECT_THROW(LatencyHistogram::FromCompact(c), std::invalid_argument);
  EXPECT_EQ(LatencyHistogram::FromCompact({{{i100, 2}, {i200, 1}}, 100, 200}), Of({100, 100, 200}));
}

struct BucketRow {
  std::int64_t value;
  std::int64_t lower;
  std::int64_t upper;
};

TEST(LatencyHistogram, BucketBoundsTable) {
  const BucketRow rows[] = {
      {1, 1, 2},
      {63, 63, 64},
      {64, 64, 65},
      {127, 127, 128},
      {128, 128, 130},
      {129, 128, 130},
      {255, 254, 256},
      {256, 256, 260},
      {1'000, 1'000, 1'008},
      {1'000'000, 999'424, 1'007'616},
      {kHour, 3'590'324'224, 3'623'878'656},
  };
  for (const BucketRow& row : rows) {
    const std::uint32_t i = LatencyHistogram::BucketIndex(row.value);
    EXPECT_EQ(LatencyHistogram::BucketLowerBound(i), row.lower) << row.value;
    EXPECT_EQ(LatencyHistogram::BucketUpperBound(i), row.upper) << row.value;
  }
  EXPECT_THROW(LatencyHistogram::BucketLowerBound(LatencyHistogram::kBucketCount),
               std::invalid_argument);
}

TEST(LatencyHistogram, EveryBucketTouchesTheNextAndIsAtMostOneSixtyFourthWide) {
  for (std::uint32_t i = 1; i < LatencyHistogram::kBucketCount; ++i) {
    const std::int64_t lower = LatencyHistogram::BucketLowerBound(i);
    const std::int64_t upper = LatencyHistogram::BucketUpperBound(i);
    ASSERT_LT(lower, upper) << i;
    EXPECT_EQ(LatencyHistogram::BucketIndex(lower), i);
    if (upper - 1 <= kHour) {
      EXPECT_EQ(LatencyHistogram::BucketIndex(upper - 1), i);
    }
    EXPECT_LE((upper - lower) * 64, std::max<std::int64_t>(lower, 64)) << i;
    if (i + 1 < LatencyHistogram::kBucketCount) {
      EXPECT_EQ(upper, LatencyHistogram::BucketLowerBound(i + 1)) << i;
    }
  }
}

}  // namespace
}  // namespace brennick

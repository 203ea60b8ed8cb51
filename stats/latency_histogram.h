#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <vector>

namespace brennick {

// Latencies in microseconds, counted in log-linear buckets of fixed memory.
//
// Layout: values below 128 µs have a bucket each (exact). From 64 µs on,
// every power of two [2^m, 2^(m+1)) is split into 64 equal buckets of width
// 2^(m-6), so a bucket is never wider than 1/64 of its lower bound. Index of
// value v: shift = max(0, bit_width(v) - 7), index = shift * 64 + (v >> shift).
// One hour falls into index 1707, hence 1708 buckets, 13,664 bytes of
// counters, kept on the heap: a run's statistics hold nineteen histograms,
// more than a client fiber's whole stack. Index 0 ([0, 1)) never holds a value.
//
// Recorded values are clamped to [1 µs, 1 h] silently: 0 and negative values
// count as 1, anything above an hour as one hour; Min() and Max() are of the
// clamped values. Sub-microsecond items are real measurements, not errors,
// and an hour is far beyond any client time-out, so no separate tally is kept.
class LatencyHistogram {
 public:
  LatencyHistogram() = default;
  // No moves of their own: one moved from keeps its buckets, and stays usable.
  LatencyHistogram(const LatencyHistogram&) = default;
  LatencyHistogram& operator=(const LatencyHistogram&) = default;
  ~LatencyHistogram() = default;

  static constexpr std::int64_t kMinValue = 1;
  static constexpr std::int64_t kMaxValue = 3'600'000'000;  // one hour
  static constexpr int kSubBucketBits = 6;
  static constexpr std::uint32_t kSubBuckets = 1U << kSubBucketBits;
  static constexpr std::uint32_t kBucketCount = 1708;

  // The bucket of a value, after clamping.
  static constexpr std::uint32_t BucketIndex(std::int64_t micros) {
    const auto v = static_cast<std::uint64_t>(micros < kMinValue   ? kMinValue
                                              : micros > kMaxValue ? kMaxValue
                                                                   : micros);
    // OR-ing in the sub-bucket count keeps the shift at 0 below 128 µs.
    const int shift = static_cast<int>(std::bit_width(v | kSubBuckets)) - (kSubBucketBits + 1);
    return (static_cast<std::uint32_t>(shift) << kSubBucketBits) +
           static_cast<std::uint32_t>(v >> shift);
  }
  // The half-open range [lower, upper) of values a bucket holds; the upper
  // bound of one bucket is the lower bound of the next. The last bucket's
  // range reaches past one hour, but it holds values up to one hour only.
  // An index of kBucketCount or more throws std::invalid_argument.
  static constexpr std::int64_t BucketLowerBound(std::uint32_t index) {
    CheckIndex(index);
    if (index < kSubBuckets) return index;
    const int shift = static_cast<int>(index >> kSubBucketBits) - 1;
    return static_cast<std::int64_t>((index & (kSubBuckets - 1)) + kSubBuckets) << shift;
  }
  static constexpr std::int64_t BucketUpperBound(std::uint32_t index) {
    CheckIndex(index);
    const int shift = index < kSubBuckets ? 0 : static_cast<int>(index >> kSubBucketBits) - 1;
    return BucketLowerBound(index) + (std::int64_t{1} << shift);
  }

  // A count of 0 records nothing. Counts stop at 2^64 - 1, never wrap.
  void Record(std::int64_t micros, std::uint64_t count = 1);
  // Afterwards this is exactly the histogram of both sets of values, but
  // that a count which would pass 2^64 - 1 stops there instead of wrapping
  // (the count is then no longer the sum of the buckets).
  void Merge(const LatencyHistogram& other);
  // Takes away the values of `earlier`, a histogram this one has grown from
  // (every bucket at least as full), leaving exactly the counts recorded
  // since. Which values were the extremes is lost with the earlier ones, so
  // min and max become the bounds of the first and last non-empty bucket
  // (an empty `earlier` changes nothing).
  // Throws std::invalid_argument when a bucket of `earlier` holds more.
  void Subtract(const LatencyHistogram& earlier);

  std::uint64_t Count() const { return count_; }
  // Exact, after clamping; 0 when empty.
  std::int64_t Min() const { return min_; }
  std::int64_t Max() const { return max_; }

  // The value of rank ceil(q * Count()) (at least 1) in ascending order,
  // reported as the midpoint of its bucket, kept within [Min(), Max()]. As
  // a bucket is at most 1/64 of its lower bound wide, the result is within
  // 1/128 (0.78 %) of the true value; exact below 128 µs. Min() for q <= 0
  // (and NaN), Max() for q >= 1, 0 when empty.
  std::int64_t Percentile(double q) const;

  // The non-empty buckets as (index, count) in ascending index, with the
  // exact min and max; the count is the sum of the bucket counts.
  struct Compact {
    std::vector<std::pair<std::uint32_t, std::uint64_t>> buckets;
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool operator==(const Compact&) const = default;
  };
  Compact ToCompact() const;
  // Exactly inverts ToCompact. Throws std::invalid_argument for anything
  // ToCompact cannot produce: an index out of range, indexes not strictly
  // ascending, a zero count, a total that overflows, or a min or max that
  // lies outside the first or last non-empty bucket (0 and 0 when empty).
  static LatencyHistogram FromCompact(const Compact& c);

  bool operator==(const LatencyHistogram&) const = default;

 private:
  friend class ConcurrentHistogram;

  static constexpr void CheckIndex(std::uint32_t index) {
    if (index >= kBucketCount) throw std::invalid_argument("latency bucket index out of range");
  }

  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(kBucketCount);
  std::uint64_t count_ = 0;
  std::int64_t min_ = 0;
  std::int64_t max_ = 0;
};

static_assert(LatencyHistogram::BucketIndex(LatencyHistogram::kMaxValue) + 1 ==
              LatencyHistogram::kBucketCount);
static_assert(LatencyHistogram::BucketIndex(std::numeric_limits<std::int64_t>::min()) == 1);

// The same buckets with relaxed atomic counters, so that many threads can
// record at once without a lock. Once the recorders are quiescent (joined,
// or synchronised with the reader), Snapshot() is exactly the histogram of
// everything recorded since construction or Reset(). During recording it is
// a consistent histogram of some of the values, with min and max kept inside
// its first and last non-empty bucket.
class ConcurrentHistogram {
 public:
  void Record(std::int64_t micros, std::uint64_t count = 1);
  LatencyHistogram Snapshot() const;
  // Not atomic as a whole: a value recorded during Reset() may survive it.
  void Reset();

 private:
  static constexpr std::int64_t kNoMin = std::numeric_limits<std::int64_t>::max();

  std::array<std::atomic<std::uint64_t>, LatencyHistogram::kBucketCount> counts_{};
  std::atomic<std::int64_t> min_{kNoMin};
  std::atomic<std::int64_t> max_{0};
};

}  // namespace brennick

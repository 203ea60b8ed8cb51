#include "stats/latency_histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace brennick {
namespace {

std::int64_t Clamp(std::int64_t micros) {
  return std::clamp(micros, LatencyHistogram::kMinValue, LatencyHistogram::kMaxValue);
}

// Counts stop at the largest a counter holds instead of wrapping to a few.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

void LatencyHistogram::Record(std::int64_t micros, std::uint64_t count) {
  if (count == 0) return;
  const std::int64_t v = Clamp(micros);
  std::uint64_t& bucket = counts_[BucketIndex(v)];
  bucket = SaturatingSum(bucket, count);
  if (count_ == 0) {
    min_ = v;
    max_ = v;
  } else {
    min_ = std::min(min_, v);
    max_ = std::max(max_, v);
  }
  count_ = SaturatingSum(count_, count);
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
  if (other.count_ == 0) return;
  if (count_ == 0) {
    *this = other;
    return;
  }
  for (std::uint32_t i = 0; i < kBucketCount; ++i) {
    counts_[i] = SaturatingSum(counts_[i], other.counts_[i]);
  }
  count_ = SaturatingSum(count_, other.count_);
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
}

void LatencyHistogram::Subtract(const LatencyHistogram& earlier) {
  if (earlier.count_ == 0) return;
  for (std::uint32_t i = 0; i < kBucketCount; ++i) {
    if (earlier.counts_[i] > counts_[i]) {
      throw std::invalid_argument("subtracted histogram holds values this one lacks");
    }
  }
  std::optional<std::uint32_t> first;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < kBucketCount; ++i) {
    counts_[i] -= earlier.counts_[i];
    if (counts_[i] == 0) continue;
    if (!first) first = i;
    last = i;
  }
  count_ -= earlier.count_;
  if (!first) {
    min_ = max_ = 0;
    return;
  }
  min_ = BucketLowerBound(*first);
  max_ = std::min(BucketUpperBound(last) - 1, kMaxValue);
}

std::int64_t LatencyHistogram::Percentile(double q) const {
  if (count_ == 0) return 0;
  if (!(q > 0.0)) return min_;
  if (q >= 1.0) return max_;
  const double wanted = std::ceil(q * static_cast<double>(count_));
  const std::uint64_t rank =
      wanted < 1.0 ? 1 : std::min(count_, static_cast<std::uint64_t>(wanted));
  std::uint64_t seen = 0;
  for (std::uint32_t i = 0; i < kBucketCount; ++i) {
    seen = SaturatingSum(seen, counts_[i]);
    if (seen >= rank) {
      const std::int64_t lower = BucketLowerBound(i);
      const std::int64_t middle = lower + (BucketUpperBound(i) - lower) / 2;
      return std::clamp(middle, min_, max_);
    }
  }
  return max_;  // not reached: the buckets add up to count_
}

LatencyHistogram::Compact LatencyHistogram::ToCompact() const {
  Compact c;
  for (std::uint32_t i = 0; i < kBucketCount; ++i) {
    if (counts_[i] != 0) c.buckets.emplace_back(i, counts_[i]);
  }
  c.min = min_;
  c.max = max_;
  return c;
}

LatencyHistogram LatencyHistogram::FromCompact(const Compact& c) {
  LatencyHistogram h;
  for (std::size_t k = 0; k < c.buckets.size(); ++k) {
    const auto [index, count] = c.buckets[k];
    CheckIndex(index);
    if (k > 0 && index <= c.buckets[k - 1].first) {
      throw std::invalid_argument("latency bucket indexes not strictly ascending");
    }
    if (count == 0) throw std::invalid_argument("latency bucket with a zero count");
    if (h.count_ + count < h.count_) throw std::invalid_argument("latency count overflows");
    h.counts_[index] = count;
    h.count_ += count;
  }
  if (c.buckets.empty()) {
    if (c.min != 0 || c.max != 0) throw std::invalid_argument("latency min/max without values");
    return h;
  }
  if (c.min < kMinValue || c.max > kMaxValue || c.min > c.max ||
      BucketIndex(c.min) != c.buckets.front().first ||
      BucketIndex(c.max) != c.buckets.back().first) {
    throw std::invalid_argument("latency min/max outside the recorded buckets");
  }
  h.min_ = c.min;
  h.max_ = c.max;
  return h;
}

void ConcurrentHistogram::Record(std::int64_t micros, std::uint64_t count) {
  if (count == 0) return;
  const std::int64_t v = Clamp(micros);
  counts_[LatencyHistogram::BucketIndex(v)].fetch_add(count, std::memory_order_relaxed);
  // Most values are neither a new min nor a new max, so the loops rarely run.
  std::int64_t seen = min_.load(std::memory_order_relaxed);
  while (v < seen && !min_.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
  seen = max_.load(std::memory_order_relaxed);
  while (v > seen && !max_.compare_exchange_weak(seen, v, std::memory_order_relaxed)) {
  }
}

LatencyHistogram ConcurrentHistogram::Snapshot() const {
  LatencyHistogram h;
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  for (std::uint32_t i = 0; i < LatencyHistogram::kBucketCount; ++i) {
    const std::uint64_t n = counts_[i].load(std::memory_order_relaxed);
    if (n == 0) continue;
    if (h.count_ == 0) first = i;
    last = i;
    h.counts_[i] = n;
    h.count_ += n;
  }
  if (h.count_ == 0) return h;
  // A racing Record may have counted its bucket but not yet its min or max
  // (or the reverse); keeping them inside the end buckets keeps the
  // snapshot a valid histogram, and changes nothing once recording is done.
  h.min_ =
      std::clamp(min_.load(std::memory_order_relaxed), LatencyHistogram::BucketLowerBound(first),
                 LatencyHistogram::BucketUpperBound(first) - 1);
  h.max_ = std::clamp(
      max_.load(std::memory_order_relaxed), LatencyHistogram::BucketLowerBound(last),
      std::min(LatencyHistogram::BucketUpperBound(last) - 1, LatencyHistogram::kMaxValue));
  h.min_ = std::min(h.min_, h.max_);  // both racing in a single bucket
  return h;
}

void ConcurrentHistogram::Reset() {
  for (auto& n : counts_) n.store(0, std::memory_order_relaxed);
  min_.store(kNoMin, std::memory_order_relaxed);
  max_.store(0, std::memory_order_relaxed);
}

}  // namespace brennick

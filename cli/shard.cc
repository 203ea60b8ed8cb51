#include "cli/shard.h"

#include <algorithm>
#include <charconv>

namespace brennick {
namespace {

std::optional<std::int32_t> Whole(const std::string& text, std::size_t from, std::size_t to) {
  std::int32_t value = 0;
  const char* begin = text.data() + from;
  const char* end = text.data() + to;
  if (begin == end || *begin == '+' || *begin == '-') return std::nullopt;
  const auto [ptr, error] = std::from_chars(begin, end, value);
  if (error != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Shard> ParseShard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  const auto index = Whole(text, 0, slash);
  const auto count = Whole(text, slash + 1, text.size());
  if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
  return Shard{*index, *count};
}

std::int64_t ShardShare(std::int64_t total, const Shard& shard) {
  // Cut points floor(total * k / N): consecutive differences sum to total.
  // Counts and N are 32-bit, so the product stays within 64 bits.
  const auto cut = [&](std::int64_t k) { return total * k / shard.count; };
  return cut(shard.index) - cut(shard.index - 1);
}

std::vector<std::int64_t> ShardShares(const std::vector<std::int64_t>& counts, const Shard& shard) {
  std::int64_t total = 0;
  for (const std::int64_t count : counts) total += count;
  const std::int64_t from = total * (shard.index - 1) / shard.count;
  const std::int64_t to = from + ShardShare(total, shard);
  std::vector<std::int64_t> shares;
  std::int64_t start = 0;
  for (const std::int64_t count : counts) {
    shares.push_back(
        std::max<std::int64_t>(0, std::min(to, start + count) - std::max(from, start)));
    start += count;
  }
  return shares;
}

}  // namespace brennick

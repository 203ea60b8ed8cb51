#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace brennick {

// The I-th of N equal parts of a run, 1-based.
struct Shard {
  std::int32_t index = 1;
  std::int32_t count = 1;
  std::string Text() const { return std::to_string(index) + "/" + std::to_string(count); }
};

// "I/N" with 1 <= I <= N; none for anything else.
std::optional<Shard> ParseShard(const std::string& text);

// This shard's share of `total`: the shares of all N differ by at most one
// and add up to `total` exactly.
std::int64_t ShardShare(std::int64_t total, const Shard& shard);

// This shard's part of each of several counts run one after another (the
// files C, B and A of a plan): its items are its share of their sum, cut
// from the same place of the sequence, so that the shards' targets differ
// by at most one and each count's parts add up to it.
std::vector<std::int64_t> ShardShares(const std::vector<std::int64_t>& counts, const Shard& shard);

}  // namespace brennick

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/result_file.h"

namespace brennick {

// The result files of the shards of one run as one result file: counters
// summed, histograms added, seconds aligned by the wall-clock second they
// ended in. None, with `error` set, for files of different runs, a shard
// given twice, shards of different counts, or shards "I/N" of which some I
// in 1..N is missing; with `partial` those that are there are merged and
// the summary says `"partial": true` and which shards are missing.
std::optional<std::string> MergeResultFiles(const std::vector<ResultFile>& files,
                                            std::string& error, bool partial = false);

// "shard 2", "shards 2 and 4", "shards 1, 3 and 4".
std::string ShardList(const std::vector<std::int32_t>& shards);

// `brennick-cli merge [--partial] FILE...`: the merged file to standard
// output; returns the exit code.
int RunMergeCommand(const MergeOptions& options);

}  // namespace brennick

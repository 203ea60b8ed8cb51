#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/result_file.h"

namespace brennick {

// The result files of the shards of one run as one result file: counters
// summed, histograms added, seconds aligned by the wall-clock second they
// ended in. None, with `error` set, for files of different runs, a shard
// given twice or shards of different counts.
std::optional<std::string> MergeResultFiles(const std::vector<ResultFile>& files,
                                            std::string& error);

// `brennick-cli merge FILE...`: the merged file to standard output; returns
// the exit code.
int RunMergeCommand(const std::vector<std::string>& paths);

}  // namespace brennick

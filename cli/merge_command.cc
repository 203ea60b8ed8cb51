#include "cli/merge_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>

#include "cli/checked_sum.h"
#include "cli/load_command.h"
#include "cli/run_summary.h"
#include "cli/shard.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

// A sum of a figure that older files do not write: none, not 0, once a
// line without it goes in, as the sum would then not be of everything.
template <typename T>
struct NewerSum {
  T total{};
  bool lacking = false;
  void Add(const std::optional<T>& value) {
    if (value) {
      brennick::Add(total, *value);
    } else {
      lacking = true;
    }
  }
  std::optional<T> Value() const { return lacking ? std::nullopt : std::optional<T>(total); }
};

// The most a figure was in the lines of a second; none once a line lacks it.
struct NewerMost {
  std::int64_t most = 0;
  bool lacking = false;
  void Add(const std::optional<std::int64_t>& value) {
    if (value) {
      most = std::max(most, *value);
    } else {
      lacking = true;
    }
  }
};

// One shard's lines in one wall-clock second: usually one, two when its
// last part of a second ends in the same wall second as the line before.
struct ShardInSecond {
  std::int64_t alive = 0;  // at the end of its last line
  NewerMost alive_max;
  // The run's peaks so far, at the end of its last line.
  NewerMost connections_max;
  NewerMost in_flight_max;
  double alive_time = 0;  // mean x ms, summed
  double ms = 0;
  // What its lines cover, and what they moved in that time.
  double span_ms = 0;
  std::int64_t finished = 0;
  std::int64_t bytes = 0;
};

// One wall-clock second of every shard.
struct MergedSecond {
  std::int64_t wall = 0;
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::int64_t bytes = 0;
  NewerSum<std::int64_t> succeeded;
  NewerSum<std::int64_t> failed;
  NewerSum<std::int64_t> connections;
  std::map<std::size_t, ShardInSecond> shards;
  bool lacking_alive_mean = false;
  // The most any shard's loops lagged in the second.
  double loop_lag_ms = 0;
  bool lacking_loop_lag = false;
  // A second without a response has no statuses: absent only when no
  // line has them, as in files from before they were counted.
  std::optional<std::map<int, std::uint64_t>> http_status;
  std::map<std::string, std::uint64_t> errors;
  LatencyHistogram items;
};

// The line's figures into its second's.
void AddLine(const SecondRecord& line, ShardInSecond& shard, MergedSecond& s) {
  s.wall = std::max(s.wall, line.wall);
  Add(s.started, line.started);
  Add(s.finished, line.finished);
  Add(s.bytes, line.bytes);
  s.succeeded.Add(line.succeeded);
  s.failed.Add(line.failed);
  s.connections.Add(line.connections);
  shard.alive = line.alive;
  shard.alive_max.Add(line.alive_max);
  shard.connections_max.Add(line.connections_max);
  shard.in_flight_max.Add(line.in_flight_max);
  // A line of 0 ms still counts, as a moment.
  const double ms = std::max(line.ms.value_or(1000.0), 1.0);
  shard.span_ms += ms;
  Add(shard.finished, line.finished);
  Add(shard.bytes, line.bytes);
  if (line.alive_mean) {
    shard.alive_time += *line.alive_mean * ms;
    shard.ms += ms;
  } else {
    s.lacking_alive_mean = true;
  }
  if (line.loop_lag_ms) {
    s.loop_lag_ms = std::max(s.loop_lag_ms, *line.loop_lag_ms);
  } else {
    s.lacking_loop_lag = true;
  }
  if (line.http_status) {
    if (!s.http_status) s.http_status.emplace();
    for (const auto& [code, n] : *line.http_status) Add((*s.http_status)[code], n);
  }
  for (const auto& [kind, n] : line.errors) Add(s.errors[kind], n);
  Add(s.items, line.histogram);
}

// The shards' peaks need not fall in the same instant: their sum is an
// upper bound of the run's peak, not the peak. None once a shard lacks it.
std::optional<std::int64_t> SumOfPeaks(const std::map<std::size_t, ShardInSecond>& shards,
                                       NewerMost ShardInSecond::*peak) {
  std::int64_t sum = 0;
  for (const auto& [file, shard] : shards) {
    if ((shard.*peak).lacking) return std::nullopt;
    Add(sum, (shard.*peak).most);
  }
  return sum;
}

// Throws std::overflow_error naming the file and line whose counts took a
// second's past what they hold, and std::invalid_argument for a line that
// is no second.
std::vector<SecondRecord> MergedSeconds(const std::vector<ResultFile>& files,
                                        const std::string& run) {
  std::map<std::int64_t, MergedSecond> by_second;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (std::size_t i = 0; i < files[f].seconds.size(); ++i) {
      const std::string at = "'" + files[f].path +
                             "' cannot be merged with the files before it: line " +
                             std::to_string(SecondLineNumber(files[f], i)) + ": ";
      try {
        const SecondRecord line = SecondRecord::FromJson(files[f].seconds[i]);
        MergedSecond& s = by_second[line.wall / 1000];
        AddLine(line, s.shards[f], s);
      } catch (const std::overflow_error& e) {
        throw std::overflow_error(at + e.what());
      } catch (const std::exception& e) {
        throw std::invalid_argument(at + e.what());
      }
    }
  }
  std::vector<SecondRecord> lines;
  if (by_second.empty()) return lines;
  const std::int64_t first = by_second.begin()->first;
  for (auto& [second, s] : by_second) {
    SecondRecord line;
    line.run = run;
    line.shard = "merged";
    line.t = second - first + 1;
    line.wall = s.wall;
    line.started = s.started;
    line.finished = s.finished;
    line.succeeded = s.succeeded.Value();
    line.failed = s.failed.Value();
    line.connections = s.connections.Value();
    line.connections_max = SumOfPeaks(s.shards, &ShardInSecond::connections_max);
    line.in_flight_max = SumOfPeaks(s.shards, &ShardInSecond::in_flight_max);
    line.alive_max = SumOfPeaks(s.shards, &ShardInSecond::alive_max);
    // Each shard's rate over the time its own lines cover, added up: a last
    // part of a second is no drop of the rate.
    double items_per_sec = 0;
    double kb_per_sec = 0;
    double span_ms = 0;
    double alive_mean = 0;
    for (const auto& [file, shard] : s.shards) {
      items_per_sec += static_cast<double>(shard.finished) * 1000 / shard.span_ms;
      kb_per_sec += static_cast<double>(shard.bytes) / 1024 * 1000 / shard.span_ms;
      span_ms = std::max(span_ms, shard.span_ms);
      line.alive += shard.alive;
      if (shard.ms > 0) alive_mean += shard.alive_time / shard.ms;
    }
    if (!s.lacking_alive_mean) line.alive_mean = alive_mean;
    line.items_per_sec = items_per_sec;
    line.kb_per_sec = kb_per_sec;
    line.errors = std::move(s.errors);
    line.http_status = std::move(s.http_status);
    line.p50_ms = Millis(s.items.Percentile(0.5));
    line.p99_ms = Millis(s.items.Percentile(0.99));
    line.histogram = s.items;
    line.bytes = s.bytes;
    line.ms = static_cast<double>(static_cast<std::int64_t>(span_ms));
    if (!s.lacking_loop_lag) line.loop_lag_ms = s.loop_lag_ms;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Which of a run's N shards are there, when the files are shards "I/N".
struct ShardSet {
  std::optional<std::int32_t> count;
  std::vector<std::int32_t> missing;
};

// Every file's summary as one: what was run is the lowest shard's, with
// the count of shards, and the shards missing here are added to those a
// partial file given was missing.
Json MergedSummary(const std::vector<ResultFile>& files, const std::vector<RunSummary>& parts,
                   const std::string& run, const ShardSet& set) {
  std::size_t lowest = 0;
  std::int32_t lowest_index = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (const auto shard = ParseShard(files[i].shard); shard && shard->index < lowest_index) {
      lowest = i;
      lowest_index = shard->index;
    }
  }
  RunSummary merged = RunSummary::Merge(parts, lowest);
  std::set<std::int32_t> missing(merged.missing_shards.begin(), merged.missing_shards.end());
  missing.insert(set.missing.begin(), set.missing.end());
  merged.missing_shards.assign(missing.begin(), missing.end());
  merged.partial = merged.partial || !missing.empty();
  if (set.count) {
    if (!merged.test) merged.test.emplace();
    merged.test->shards = *set.count;
  }
  return merged.ToJson({{"type", "summary"}, {"run", run}, {"shard", "merged"}});
}

}  // namespace

std::string ShardList(const std::vector<std::int32_t>& shards) {
  std::string text = shards.size() == 1 ? "shard " : "shards ";
  for (std::size_t i = 0; i < shards.size(); ++i) {
    if (i > 0) text += i + 1 == shards.size() ? " and " : ", ";
    text += std::to_string(shards[i]);
  }
  return text;
}

std::optional<std::string> MergeResultFiles(const std::vector<ResultFile>& files,
                                            std::string& error, bool partial) {
  if (files.empty()) {
    error = "no result files to merge";
    return std::nullopt;
  }
  const std::string& run = files.front().run_id;
  std::set<std::string> shards;
  std::optional<std::string> count;
  for (const ResultFile& f : files) {
    if (f.run_id != run) {
      error = "'" + f.path + "' is of run " + f.run_id + ", '" + files.front().path + "' of run " +
              run + ": only the shards of one run can be merged";
      return std::nullopt;
    }
    if (!shards.insert(f.shard).second) {
      error = "shard " + f.shard + " of run " + run + " is given twice ('" + f.path + "')";
      return std::nullopt;
    }
    const std::string of = f.shard.substr(f.shard.find('/') + 1);
    if (count && *count != of) {
      error =
          "'" + f.path + "' is shard " + f.shard + ", but another file is of " + *count + " shards";
      return std::nullopt;
    }
    count = of;
  }
  // Shards "I/N" of one N by now; a file already merged has no N to check.
  ShardSet set;
  std::set<std::int32_t> present;
  for (const ResultFile& f : files) {
    if (const auto shard = ParseShard(f.shard)) {
      set.count = shard->count;
      present.insert(shard->index);
    }
  }
  for (std::int32_t i = 1; set.count && i <= *set.count; ++i) {
    if (!present.contains(i)) set.missing.push_back(i);
  }
  if (!set.missing.empty() && !partial) {
    error = "run " + run + " has " + std::to_string(*set.count) + " shards, but " +
            ShardList(set.missing) + (set.missing.size() == 1 ? " is" : " are") +
            " missing: give every shard, or --partial to merge what is there";
    return std::nullopt;
  }
  std::vector<RunSummary> summaries;
  for (const ResultFile& f : files) {
    try {
      summaries.push_back(RunSummary::FromJson(f.summary));
    } catch (const std::exception& e) {
      error = "'" + f.path + "' has no summary that can be merged: " + e.what();
      return std::nullopt;
    }
  }
  std::string text;
  try {
    for (const SecondRecord& line : MergedSeconds(files, run)) text += JsonLine(line.ToJson());
    text += JsonLine(MergedSummary(files, summaries, run, set));
  } catch (const MergeOverflowError& e) {
    const ResultFile& f = files.at(e.part());
    error = "'" + f.path + "' cannot be merged with the files before it: line " +
            std::to_string(SummaryLineNumber(f)) + ": " + e.what();
    return std::nullopt;
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
  return text;
}

int RunMergeCommand(const MergeOptions& options) {
  std::string error;
  const std::optional<std::vector<ResultFile>> read = ReadResultFiles(options.files, error);
  if (!read) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::vector<ResultFile>& files = *read;
  const std::optional<std::string> merged = MergeResultFiles(files, error, options.partial);
  if (!merged) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  if (std::fputs(merged->c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
      std::ferror(stdout) == 0) {
    return kExitDone;
  }
  std::fprintf(stderr, "brennick-cli: standard output could not be written: %s\n",
               std::strerror(errno));
  return kExitOutputLost;
}

}  // namespace brennick

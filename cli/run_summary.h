#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/thresholds.h"
#include "stats/latency_histogram.h"

namespace brennick {

struct RunReport;

// The version of the summary this program writes and the newest it reads;
// a summary without `schema_version` is of version 1.
inline constexpr int kSummarySchemaVersion = 2;

// A summary of a version newer than kSummarySchemaVersion: what it holds
// cannot be known here. `what()` reads on after "'FILE' is ".
class NewerSummaryError : public std::runtime_error {
 public:
  explicit NewerSummaryError(std::int64_t version);
  std::int64_t version() const { return version_; }

 private:
  std::int64_t version_;
};

// Parts whose counts add up to more than a figure holds; `part()` is the
// index of the one that took them there.
class MergeOverflowError : public std::overflow_error {
 public:
  MergeOverflowError(std::size_t part, const std::string& what)
      : std::overflow_error(what), part_(part) {}
  std::size_t part() const { return part_; }

 private:
  std::size_t part_;
};

// A histogram and the figures a summary gives of it, in milliseconds. They
// are the histogram's own, except in a file that says otherwise: a reader
// shows what the file says.
struct LatencyFigures {
  LatencyHistogram histogram;
  double p50 = 0;
  double p90 = 0;
  double p99 = 0;
  double p99_9 = 0;
  double max = 0;
  std::uint64_t count = 0;

  static LatencyFigures Of(const LatencyHistogram& histogram);
};

// The summary of a run: what `--json` prints, the text summary shows, the
// last line of `--out` holds, `merge` writes and `report` reads.
struct RunSummary {
  struct PhaseLatency {
    std::string name;  // a phase's, or "item" for whole finished items
    LatencyFigures latency;
  };
  struct Error {
    std::string kind;
    std::string phase;
    int code = 0;
    std::uint64_t count = 0;
    // Why a certificate was refused, in the TLS library's words.
    std::optional<std::string> reason;
  };
  struct Http {
    // Whole responses of status 400 or above.
    std::int64_t errors = 0;
    // Items by the status of their status line; 0: none was read.
    std::map<int, std::uint64_t> status;
  };
  // An open loop's rates asked for and held, and its late starts.
  struct Pacing {
    double requested = 0;
    double achieved = 0;
    std::optional<double> ramp_requested;
    std::optional<double> ramp_achieved;
    LatencyFigures late;
  };
  // TLS handshakes completed, and those of them that resumed a session.
  struct Tls {
    std::int64_t handshakes = 0;
    std::int64_t resumed = 0;
  };
  // What was run. An older file, or a merge of older files, lacks some.
  struct Test {
    std::optional<std::string> command;
    std::optional<std::string> server;
    std::optional<std::string> uri;
    std::optional<std::int64_t> threads;
    std::optional<std::int64_t> pause_ms;
    std::optional<double> rate;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> started_wall;  // Unix time, ms
    std::optional<std::string> version;
    std::optional<std::int64_t> shards;  // a merge's
  };

  std::string state;
  // A merge of some of a run's shards only.
  bool partial = false;
  std::vector<std::int32_t> missing_shards;
  std::int64_t target = 0;
  std::int64_t finished = 0;
  // finished = succeeded + failed; files from before items were told
  // apart have neither.
  std::optional<std::int64_t> succeeded;
  std::optional<std::int64_t> failed;
  // started = finished + active.
  std::int64_t started = 0;
  std::int64_t active = 0;
  std::int64_t socket_failures = 0;
  std::int64_t refused_connects = 0;
  // Clients that could not be made or found no fiber or thread to run on;
  // each one's item is among the failed, as `internal`.
  std::int64_t dispatch_failures = 0;
  std::int64_t bytes = 0;
  // Connections opened, the most open at once, the most items in flight at
  // once; files from before connections were told apart from items lack them.
  std::optional<std::int64_t> connections;
  std::optional<std::int64_t> connections_max;
  std::optional<std::int64_t> in_flight_max;
  std::int64_t elapsed_ms = 0;
  double items_per_sec = 0;
  double kb_per_sec = 0;
  std::map<int, std::int64_t> failure_codes;
  // Message files that would not open, with why.
  std::map<std::string, std::string> unopened_files;
  // The phases some item went through, then the whole item.
  std::vector<PhaseLatency> latency;
  // Most frequent first.
  std::vector<Error> errors;
  std::optional<Http> http;
  std::optional<Pacing> pacing;
  // Only for a run over TLS.
  std::optional<Tls> tls;
  std::vector<ThresholdResult> thresholds;
  std::optional<Test> test;
  // For the text's last line only, never written: the failed connects in a
  // row that ended the run, 0 when none did.
  std::int32_t failures_in_a_row = 0;
  // For the text only, never written: the run had no count, so its target
  // is no total of items to show.
  bool untargeted = false;

  static RunSummary FromReport(const RunReport& report, bool http);
  // Throws NewerSummaryError, or std::invalid_argument or a JSON error for
  // anything that is no summary of a version up to kSummarySchemaVersion.
  // Keys that older files lack take their zero.
  static RunSummary FromJson(const nlohmann::ordered_json& json);
  // The summary of parts that ran side by side, the shards of one run:
  // counters and rates summed, histograms added, the longest time, the
  // first state that is not Done, the missing shards of each. What was run
  // is that of `parts[describing]`, with the clients of every part,
  // started when the first did. Thresholds judged each part alone: none.
  // Counts that add up past what they hold throw MergeOverflowError.
  static RunSummary Merge(const std::vector<RunSummary>& parts, std::size_t describing);

  // After the keys of `head`: a result file's type, run and shard.
  nlohmann::ordered_json ToJson(
      const nlohmann::ordered_json& head = nlohmann::ordered_json::object()) const;
};

// One line of JSON: text that is not UTF-8 (a file name, a URI) is written
// escaped, not refused.
std::string JsonLine(const nlohmann::ordered_json& json);

}  // namespace brennick

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "net/unique_fd.h"
#include "stats/latency_histogram.h"
#include "stats/run_statistics.h"

namespace brennick {

class Engine;
struct RunSummary;

// Keys in the order they are written.
using ResultJson = nlohmann::ordered_json;

// Why `path` cannot take a result file, or none: it must be a regular file,
// a device (/dev/null) or not exist yet. A FIFO is refused, as a write to it
// would wait for a reader.
std::optional<std::string> ResultPathProblem(const std::string& path);

// 16 random hex digits: runs started apart cannot be merged by mistake.
std::string RandomRunId();

// The compact form of the summary's histograms, and back; FromJson throws
// std::invalid_argument (or a json error) for anything ToJson cannot write.
ResultJson HistogramToJson(const LatencyHistogram& h);
LatencyHistogram HistogramFromJson(const nlohmann::ordered_json& j);

// Milliseconds, as the summary writes latencies.
double Millis(std::int64_t micros);

// The per-second lines of a run and its summary line, written as the run
// goes, each second flushed, so that a run cut short keeps what it had.
class ResultSeriesWriter {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // What a second is measured from: the counters and the statistics.
  struct Sample {
    TimePoint at{};
    std::int64_t started = 0;
    std::int64_t finished = 0;
    std::int64_t failed = 0;
    std::int64_t alive = 0;
    // Since the sample before: the most clients alive at once, and their
    // sum over time (client-nanoseconds).
    std::int64_t alive_peak = 0;
    long double alive_area_ns = 0;
    std::int64_t bytes = 0;
    // Connections opened so far, the most open at once and the most items
    // in flight at once so far.
    std::int64_t connections = 0;
    std::int64_t connections_max = 0;
    std::int64_t in_flight_max = 0;
    // The most an event loop ran behind since the sample before.
    double loop_lag_ms = 0;
    StatisticsSnapshot statistics;
  };
  // Takes the engine's alive figures since the last sample: one writer a run.
  static Sample Take(Engine& engine, TimePoint now);

  // None, with `error` set, when the file cannot be made, or when it is
  // neither a regular file nor a device (/dev/null): opening never waits,
  // as it would for a FIFO without a reader.
  static std::unique_ptr<ResultSeriesWriter> Open(const std::string& path, bool csv,
                                                  std::string run_id, std::string shard,
                                                  std::string& error);
  ~ResultSeriesWriter();

  // The seconds count from `start`.
  void Begin(TimePoint start);
  // Writes the second that has just ended, if one has; cheap otherwise.
  void Tick(TimePoint now, Engine& engine);
  // The part of a second since the last line, then the summary line (not
  // in CSV): the run's summary after the line's type, run and shard.
  void Finish(TimePoint now, Engine& engine, const RunSummary& summary);
  // False once a write failed; `Error()` says why. A line that could not be
  // written whole is taken back, so that the file ends on a whole line.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // One line of a second, from the samples that bound it (exposed for tests).
  ResultJson SecondLine(std::int64_t t, std::int64_t wall_ms, const Sample& before,
                        const Sample& after) const;

 private:
  ResultSeriesWriter(UniqueFd file, bool csv, std::string run_id, std::string shard,
                     std::string path);
  void WriteSecond(std::int64_t t, const Sample& now);
  void Put(const std::string& line);

  UniqueFd file_;
  // Bytes of whole lines written.
  off_t written_ = 0;
  bool csv_;
  std::string run_id_;
  std::string shard_;
  std::string path_;
  std::string error_;
  TimePoint start_{};
  std::int64_t last_t_ = 0;
  Sample last_;
};

// One result file as read back: its run, its shard, its lines.
struct ResultFile {
  std::string path;
  std::string run_id;
  std::string shard;
  std::vector<nlohmann::ordered_json> seconds;
  nlohmann::ordered_json summary;
  // Where each line stood in the file, for the messages about them; none
  // for a file made in memory.
  std::vector<std::size_t> second_lines;
  std::size_t summary_line = 0;
};

// The line number of a file's i-th second, and of its summary.
std::size_t SecondLineNumber(const ResultFile& file, std::size_t i);
std::size_t SummaryLineNumber(const ResultFile& file);

// None, with `error` naming the file and the line, for anything that is not
// a result file in JSON Lines: a regular file (never waited for, as a FIFO
// would be), every line at most kMostResultLineBytes long and an object of
// type "second" or "summary" with the same run and shard, every field that
// merge and report read of the type they read it as, exactly one summary,
// the last.
std::optional<ResultFile> ReadResultFile(const std::string& path, std::string& error);
// Every file, or none and in `error` why the first that failed did.
std::optional<std::vector<ResultFile>> ReadResultFiles(const std::vector<std::string>& paths,
                                                       std::string& error);

}  // namespace brennick

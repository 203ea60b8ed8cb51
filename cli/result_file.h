#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/run_monitor.h"
#include "cli/second_record.h"
#include "net/unique_fd.h"
#include "stats/latency_histogram.h"
#include "stats/run_statistics.h"

namespace brennick {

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
  using TimePoint = RunSnapshot::TimePoint;

  // None, with `error` set, when the file cannot be made, or when it is
  // neither a regular file nor a device (/dev/null): opening never waits,
  // as it would for a FIFO without a reader.
  static std::unique_ptr<ResultSeriesWriter> Open(const std::string& path, bool csv,
                                                  std::string run_id, std::string shard,
                                                  std::string& error);
  ~ResultSeriesWriter();

  // The seconds count from `start`.
  void Begin(TimePoint start);
  // Takes every snapshot of the run, and writes the second that has just
  // ended, if one has.
  void Tick(const RunSnapshot& now);
  // The part of a second since the last line, then the summary line (not
  // in CSV): the run's summary after the line's type, run and shard.
  void Finish(const RunSnapshot& end, const RunSummary& summary);
  // False once a write failed; `Error()` says why. A line that could not be
  // written whole is taken back, so that the file ends on a whole line.
  bool Ok() const { return error_.empty(); }
  const std::string& Error() const { return error_; }

  // The second between two snapshots, `after` holding the clients alive
  // and the loops' lag over the whole second (exposed for tests).
  SecondRecord SecondOf(std::int64_t t, std::int64_t wall_ms, const RunSnapshot& before,
                        const RunSnapshot& after) const;

 private:
  ResultSeriesWriter(UniqueFd file, bool csv, std::string run_id, std::string shard,
                     std::string path);
  void WriteSecond(std::int64_t t, RunSnapshot now);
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
  RunSnapshot last_;
  // The snapshots' clients alive and loop lag since the last line.
  AliveSample alive_;
  double loop_lag_ms_ = 0;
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

#include "cli/result_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>

#include "cli/input_bounds.h"
#include "cli/json_fields.h"
#include "cli/run_summary.h"
#include "cli/shard.h"
#include "net/regular_file.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kCsvHeader =
    "t,wall,started,finished,alive,items_per_sec,kb_per_sec,errors,p50_ms,p99_ms\n";

std::int64_t WallMillis() {
  return std::chrono::duration_cast<milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The items of one second. After a restart of the run (infinite mode) the
// statistics start again from nothing, and the later sample is all new.
LatencyHistogram ItemsBetween(const StatisticsSnapshot& before, const StatisticsSnapshot& after) {
  LatencyHistogram items = after.items;
  try {
    items.Subtract(before.items);
  } catch (const std::invalid_argument&) {
    items = after.items;
  }
  return items;
}

std::uint64_t CountBetween(std::uint64_t before, std::uint64_t after) {
  return after >= before ? after - before : after;
}

std::int64_t CountBetween(std::int64_t before, std::int64_t after) {
  return after >= before ? after - before : after;
}

}  // namespace

std::optional<std::string> ResultPathProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    // Made when the run starts; a folder that is missing fails then.
    return std::nullopt;
  }
  if (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)) return std::nullopt;
  if (S_ISDIR(info.st_mode)) return std::string("it is a folder");
  if (S_ISFIFO(info.st_mode)) {
    return std::string("it is a FIFO, whose writes wait for a reader: give a regular file");
  }
  return std::string("not a regular file");
}

std::string RandomRunId() {
  std::random_device source;
  const std::uint64_t value = (static_cast<std::uint64_t>(source()) << 32) ^ source();
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

double Millis(std::int64_t micros) { return static_cast<double>(micros) / 1000; }

ResultJson HistogramToJson(const LatencyHistogram& h) {
  const LatencyHistogram::Compact compact = h.ToCompact();
  ResultJson buckets = ResultJson::array();
  for (const auto& [index, count] : compact.buckets) buckets.push_back({index, count});
  return {{"unit", "us"},
          {"sub_bucket_bits", LatencyHistogram::kSubBucketBits},
          {"min", compact.min},
          {"max", compact.max},
          {"buckets", std::move(buckets)}};
}

LatencyHistogram HistogramFromJson(const nlohmann::ordered_json& j) {
  using namespace json_field;
  if (!j.is_object() || j.value("unit", ResultJson()) != "us" ||
      j.value("sub_bucket_bits", ResultJson()) != LatencyHistogram::kSubBucketBits) {
    throw std::invalid_argument("not a histogram of microseconds in 64 sub-buckets");
  }
  LatencyHistogram::Compact compact;
  compact.min = Whole(At(j, "min"), "min");
  compact.max = Whole(At(j, "max"), "max");
  for (const auto& bucket : Array(At(j, "buckets"), "buckets")) {
    if (!bucket.is_array() || bucket.size() != 2) throw std::invalid_argument("bad bucket");
    compact.buckets.emplace_back(static_cast<std::uint32_t>(Whole(
                                     bucket[0], "bucket", 0, LatencyHistogram::kBucketCount - 1)),
                                 Count(bucket[1], "bucket count"));
  }
  return LatencyHistogram::FromCompact(compact);
}

std::unique_ptr<ResultSeriesWriter> ResultSeriesWriter::Open(const std::string& path, bool csv,
                                                             std::string run_id, std::string shard,
                                                             std::string& error) {
  const std::string cannot = "cannot write the result file '" + path + "': ";
  if (auto problem = ResultPathProblem(path)) {
    error = cannot + *problem;
    return nullptr;
  }
  // Non-blocking, so that a FIFO put there since is refused, not waited for.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  struct stat info {};
  if (!file.Valid() || ::fstat(file.Get(), &info) != 0) {
    error = cannot + std::strerror(errno);
    return nullptr;
  }
  if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode)) {
    error = cannot + "not a regular file";
    return nullptr;
  }
  // A device's writes wait as writes do.
  ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK);
  auto writer = std::unique_ptr<ResultSeriesWriter>(
      new ResultSeriesWriter(std::move(file), csv, std::move(run_id), std::move(shard), path));
  if (csv) writer->Put(std::string(kCsvHeader));
  if (!writer->Ok()) {
    error = writer->Error();
    return nullptr;
  }
  return writer;
}

ResultSeriesWriter::ResultSeriesWriter(UniqueFd file, bool csv, std::string run_id,
                                       std::string shard, std::string path)
    : file_(std::move(file)),
      csv_(csv),
      run_id_(std::move(run_id)),
      shard_(std::move(shard)),
      path_(std::move(path)) {}

ResultSeriesWriter::~ResultSeriesWriter() = default;

void ResultSeriesWriter::Begin(TimePoint start) {
  start_ = start;
  last_t_ = 0;
  last_ = RunSnapshot{};
  last_.at = start;
  alive_ = AliveSample{};
  loop_lag_ms_ = 0;
}

void ResultSeriesWriter::Tick(const RunSnapshot& now) {
  alive_.peak = std::max(alive_.peak, now.alive.peak);
  alive_.area_ns += now.alive.area_ns;
  loop_lag_ms_ = std::max(loop_lag_ms_, now.loop_lag_ms);
  const auto t = std::chrono::duration_cast<std::chrono::seconds>(now.at - start_).count();
  if (t > last_t_) WriteSecond(t, now);
}

void ResultSeriesWriter::Finish(const RunSnapshot& end, const RunSummary& summary) {
  Tick(end);
  // The last part of a second, so that the seconds add up to the summary.
  const RunTotals& was = last_.totals;
  const bool more = end.totals.finished != was.finished || end.totals.started != was.started ||
                    end.totals.bytes != was.bytes ||
                    end.statistics.items.Count() != last_.statistics.items.Count() ||
                    end.statistics.kinds != last_.statistics.kinds;
  if (end.at > last_.at || more) {
    RunSnapshot last = end;
    last.at = std::max(end.at, last_.at);
    WriteSecond(last_t_ + 1, last);
  }
  if (csv_) return;
  Put(JsonLine(summary.ToJson({{"type", "summary"}, {"run", run_id_}, {"shard", shard_}})));
}

SecondRecord ResultSeriesWriter::SecondOf(std::int64_t t, std::int64_t wall_ms,
                                          const RunSnapshot& before,
                                          const RunSnapshot& after) const {
  const std::int64_t ms = std::chrono::duration_cast<milliseconds>(after.at - before.at).count();
  const double seconds = static_cast<double>(std::max<std::int64_t>(1, ms)) / 1000;
  const RunTotals& was = before.totals;
  const RunTotals& is = after.totals;
  const std::int64_t finished = CountBetween(was.finished, is.finished);
  const std::int64_t failed = CountBetween(was.failed, is.failed);
  const std::int64_t span_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(after.at - before.at).count();
  SecondRecord r;
  r.run = run_id_;
  r.shard = shard_;
  r.t = t;
  r.wall = wall_ms;
  r.started = CountBetween(was.started, is.started);
  r.finished = finished;
  r.succeeded = finished - failed;
  r.failed = failed;
  r.alive = is.active;
  r.connections = CountBetween(was.connections, is.connections);
  r.connections_max = is.connections_max;
  r.in_flight_max = is.in_flight_max;
  r.alive_max = after.alive.peak;
  r.alive_mean = span_ns > 0
                     ? static_cast<double>(after.alive.area_ns / static_cast<long double>(span_ns))
                     : static_cast<double>(is.active);
  r.bytes = CountBetween(was.bytes, is.bytes);
  r.items_per_sec = static_cast<double>(finished) / seconds;
  r.kb_per_sec = static_cast<double>(r.bytes) / 1024 / seconds;
  for (std::size_t k = 0; k < kOutcomeKindCount; ++k) {
    const auto kind = static_cast<OutcomeKind>(k);
    if (kind == OutcomeKind::kFinished) continue;
    const std::uint64_t n = CountBetween(before.statistics.kinds[k], after.statistics.kinds[k]);
    if (n > 0) r.errors[std::string(OutcomeKindName(kind))] = n;
  }
  std::map<int, std::uint64_t> status;
  for (const auto& [code, n] : after.statistics.http_status) {
    const auto it = before.statistics.http_status.find(code);
    const std::uint64_t more =
        CountBetween(it == before.statistics.http_status.end() ? 0 : it->second, n);
    if (more > 0) status[code] = more;
  }
  if (!status.empty()) r.http_status = std::move(status);
  r.histogram = ItemsBetween(before.statistics, after.statistics);
  r.p50_ms = Millis(r.histogram.Percentile(0.5));
  r.p99_ms = Millis(r.histogram.Percentile(0.99));
  r.ms = static_cast<double>(ms);
  r.loop_lag_ms = after.loop_lag_ms;
  return r;
}

void ResultSeriesWriter::WriteSecond(std::int64_t t, RunSnapshot now) {
  now.alive = std::exchange(alive_, AliveSample{});
  now.loop_lag_ms = std::exchange(loop_lag_ms_, 0);
  const SecondRecord second = SecondOf(t, WallMillis(), last_, now);
  last_ = std::move(now);
  last_t_ = t;
  if (!csv_) {
    // A run id that is not UTF-8 is written escaped, not fatal.
    Put(JsonLine(second.ToJson()));
    return;
  }
  std::uint64_t errors = 0;
  for (const auto& [kind, n] : second.errors) errors += n;
  std::string row;
  for (const ResultJson& figure :
       {ResultJson(second.t), ResultJson(second.wall), ResultJson(second.started),
        ResultJson(second.finished), ResultJson(second.alive), ResultJson(*second.items_per_sec),
        ResultJson(*second.kb_per_sec), ResultJson(errors), ResultJson(*second.p50_ms)}) {
    row += figure.dump() + ",";
  }
  Put(row + ResultJson(*second.p99_ms).dump() + "\n");
}

void ResultSeriesWriter::Put(const std::string& line) {
  if (!Ok()) return;
  // Straight to the file, no buffer between: each line is there once Put returns.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(file_.Get(), line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int cause = n < 0 ? errno : EIO;
      // The part of a line a full disk took is no line: the file ends on the last whole one.
      if (done > 0) (void)::ftruncate(file_.Get(), written_);
      error_ = "the result file '" + path_ + "' could not be written: " + std::strerror(cause);
      return;
    }
    done += static_cast<std::size_t>(n);
  }
  written_ += static_cast<off_t>(line.size());
}

namespace {

// A shard is "I/N" of a run in few enough parts, or a merge's.
bool KnownShard(const std::string& shard) {
  if (shard == "merged") return true;
  const std::optional<Shard> parsed = ParseShard(shard);
  return parsed && parsed->count <= kMostShards;
}

}  // namespace

std::optional<ResultFile> ReadResultFile(const std::string& path, std::string& error) {
  int open_error = 0;
  UniqueFd fd = OpenRegularFile(path, open_error);
  if (!fd.Valid()) {
    error = "cannot read '" + path + "': " +
            (open_error == EINVAL ? std::string("not a regular file") : std::strerror(open_error));
    return std::nullopt;
  }
  LineReader lines(std::move(fd), kMostResultLineBytes);
  ResultFile file;
  file.path = path;
  const auto refuse = [&](std::size_t line_number, const std::string& why) {
    error = "'" + path + "' is not a result file: line " + std::to_string(line_number) + ": " + why;
    return std::nullopt;
  };
  std::string text;
  std::size_t number = 0;
  bool have_summary = false;
  bool first = true;
  constexpr std::size_t kMostLines = 100'000'000;
  while (number < kMostLines) {
    const LineReader::Result read = lines.Next(text);
    if (read == LineReader::Result::kEnd) break;
    if (read == LineReader::Result::kTooLong) {
      return refuse(number + 1, "longer than " + std::to_string(kMostResultLineBytes) + " bytes");
    }
    if (read == LineReader::Result::kFailed) {
      error = "cannot read '" + path + "': line " + std::to_string(number + 1) + ": " +
              std::strerror(lines.Error());
      return std::nullopt;
    }
    ++number;
    // A blank line (an editor's last one, say) holds no line of the run.
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (have_summary) return refuse(number, "a line after the summary");
    auto line = nlohmann::ordered_json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object()) return refuse(number, "not a JSON object");
    const auto type = line.find("type");
    const auto run = line.find("run");
    const auto shard = line.find("shard");
    if (type == line.end() || run == line.end() || shard == line.end() || !type->is_string() ||
        !run->is_string() || !shard->is_string()) {
      return refuse(number, "no type, run and shard");
    }
    if (first) {
      file.run_id = *run;
      file.shard = *shard;
      first = false;
      if (!KnownShard(file.shard)) {
        return refuse(number, "the shard " + shard->dump() + " is neither I/N (N at most " +
                                  std::to_string(kMostShards) + ") nor merged");
      }
    } else if (*run != file.run_id || *shard != file.shard) {
      return refuse(number, "another run or shard than the first line's");
    }
    try {
      if (*type == "second") {
        (void)SecondRecord::FromJson(line);
        file.seconds.push_back(std::move(line));
        file.second_lines.push_back(number);
      } else if (*type == "summary") {
        // What merge and report will take of it.
        (void)RunSummary::FromJson(line);
        file.summary = std::move(line);
        file.summary_line = number;
        have_summary = true;
      } else {
        return refuse(number, "unknown type " + type->dump());
      }
    } catch (const NewerSummaryError& e) {
      error = "'" + path + "' is " + e.what();
      return std::nullopt;
    } catch (const std::exception& e) {
      return refuse(number, e.what());
    }
  }
  if (number == 0) return refuse(1, "empty");
  if (!have_summary) return refuse(number, "no summary line at the end");
  return file;
}

std::size_t SecondLineNumber(const ResultFile& file, std::size_t i) {
  return i < file.second_lines.size() ? file.second_lines[i] : i + 1;
}

std::size_t SummaryLineNumber(const ResultFile& file) {
  return file.summary_line != 0 ? file.summary_line : file.seconds.size() + 1;
}

std::optional<std::vector<ResultFile>> ReadResultFiles(const std::vector<std::string>& paths,
                                                       std::string& error) {
  std::vector<ResultFile> files;
  for (const std::string& path : paths) {
    auto file = ReadResultFile(path, error);
    if (!file) return std::nullopt;
    files.push_back(std::move(*file));
  }
  return files;
}

}  // namespace brennick

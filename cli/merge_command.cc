#include "cli/merge_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

#include "cli/load_command.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<const char*, double>, 4> kQuantiles{
    {{"p50", 0.5}, {"p90", 0.9}, {"p99", 0.99}, {"p99_9", 0.999}}};

// One wall-clock second of every shard.
struct MergedSecond {
  std::int64_t wall = 0;
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::int64_t bytes = 0;
  // The last alive figure of each shard in this second.
  std::map<std::size_t, std::int64_t> alive;
  std::map<std::string, std::uint64_t> errors;
  LatencyHistogram items;
};

void AddCounts(Json& into, const Json& from) {
  for (const auto& [key, n] : from.items()) {
    into[key] = into.value(key, std::uint64_t{0}) + n.get<std::uint64_t>();
  }
}

std::vector<Json> MergedSeconds(const std::vector<ResultFile>& files, const std::string& run) {
  std::map<std::int64_t, MergedSecond> by_second;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (const Json& line : files[f].seconds) {
      const auto wall = line.at("wall").get<std::int64_t>();
      MergedSecond& s = by_second[wall / 1000];
      s.wall = std::max(s.wall, wall);
      s.started += line.at("started").get<std::int64_t>();
      s.finished += line.at("finished").get<std::int64_t>();
      s.bytes += line.at("bytes").get<std::int64_t>();
      s.alive[f] = line.at("alive").get<std::int64_t>();
      for (const auto& [kind, n] : line.at("errors").items())
        s.errors[kind] += n.get<std::uint64_t>();
      s.items.Merge(HistogramFromJson(line.at("histogram")));
    }
  }
  std::vector<Json> lines;
  if (by_second.empty()) return lines;
  const std::int64_t first = by_second.begin()->first;
  for (const auto& [second, s] : by_second) {
    std::int64_t alive = 0;
    for (const auto& [file, n] : s.alive) alive += n;
    Json errors = Json::object();
    for (const auto& [kind, n] : s.errors) errors[kind] = n;
    lines.push_back({{"type", "second"},
                     {"run", run},
                     {"shard", "merged"},
                     {"t", second - first + 1},
                     {"wall", s.wall},
                     {"started", s.started},
                     {"finished", s.finished},
                     {"alive", alive},
                     {"items_per_sec", static_cast<double>(s.finished)},
                     {"kb_per_sec", static_cast<double>(s.bytes) / 1024},
                     {"errors", std::move(errors)},
                     {"p50_ms", Millis(s.items.Percentile(0.5))},
                     {"p99_ms", Millis(s.items.Percentile(0.99))},
                     {"histogram", HistogramToJson(s.items)},
                     {"bytes", s.bytes},
                     {"ms", 1000}});
  }
  return lines;
}

// The same state everywhere, else the first that is not Done.
std::string MergedState(const std::vector<ResultFile>& files) {
  for (const ResultFile& f : files) {
    std::string state = f.summary.value("state", "");
    if (state != "Done") return state;
  }
  return "Done";
}

Json LatencyJson(const std::map<std::string, LatencyHistogram>& histograms,
                 const std::vector<std::string>& order) {
  Json latency = Json::object();
  for (const std::string& name : order) {
    const LatencyHistogram& h = histograms.at(name);
    Json row = Json::object();
    for (const auto& [key, q] : kQuantiles) row[key] = Millis(h.Percentile(q));
    row["max"] = Millis(h.Max());
    row["count"] = h.Count();
    row["histogram"] = HistogramToJson(h);
    latency[name] = std::move(row);
  }
  return latency;
}

// An open loop's rates add up as the shards ran side by side, its late
// starts as histograms.
void MergePacing(const std::vector<ResultFile>& files, Json& out) {
  double requested = 0;
  double achieved = 0;
  LatencyHistogram late;
  bool paced = false;
  for (const ResultFile& f : files) {
    const Json& s = f.summary;
    if (!s.contains("rate_requested")) continue;
    paced = true;
    requested += s.value("rate_requested", 0.0);
    achieved += s.value("rate_achieved", 0.0);
    if (s.contains("late")) late.Merge(HistogramFromJson(s["late"].at("histogram")));
  }
  if (!paced) return;
  out["rate_requested"] = requested;
  out["rate_achieved"] = achieved;
  out["late"] = {{"count", late.Count()},
                 {"p50_ms", Millis(late.Percentile(0.5))},
                 {"p99_ms", Millis(late.Percentile(0.99))},
                 {"max_ms", Millis(late.Max())},
                 {"histogram", HistogramToJson(late)}};
}

Json MergedSummary(const std::vector<ResultFile>& files, const std::string& run) {
  Json out = {{"type", "summary"}, {"run", run}, {"shard", "merged"}};
  out["state"] = MergedState(files);
  bool http = false;
  for (const ResultFile& f : files) http = http || f.summary.contains("http_errors");
  // Rates add up: the shards ran side by side.
  for (const char* key : {"target", "finished", "started", "active", "socket_failures",
                          "refused_connects", "bytes"}) {
    std::int64_t sum = 0;
    for (const ResultFile& f : files) sum += f.summary.value(key, std::int64_t{0});
    out[key] = sum;
  }
  std::int64_t elapsed = 0;
  for (const ResultFile& f : files) {
    elapsed = std::max(elapsed, f.summary.value("elapsed_ms", std::int64_t{0}));
  }
  out["elapsed_ms"] = elapsed;
  for (const char* key : {"items_per_sec", "kb_per_sec"}) {
    double sum = 0;
    for (const ResultFile& f : files) sum += f.summary.value(key, 0.0);
    out[key] = sum;
  }
  Json codes = Json::object();
  Json unopened = Json::object();
  std::map<std::string, LatencyHistogram> histograms;
  std::vector<std::string> order;  // phases in the order the files name them
  std::map<std::tuple<std::string, std::string, int>, std::uint64_t> errors;
  Json status = Json::object();
  std::int64_t http_errors = 0;
  for (const ResultFile& f : files) {
    const Json& s = f.summary;
    if (s.contains("failure_codes")) AddCounts(codes, s["failure_codes"]);
    if (s.contains("unopened_files")) {
      for (const auto& [file, why] : s["unopened_files"].items()) unopened[file] = why;
    }
    for (const auto& [name, row] : s.at("latency_ms").items()) {
      if (!histograms.contains(name)) order.push_back(name);
      histograms[name].Merge(HistogramFromJson(row.at("histogram")));
    }
    if (s.contains("errors")) {
      for (const Json& e : s["errors"]) {
        errors[{e.at("kind").get<std::string>(), e.at("phase").get<std::string>(),
                e.at("code").get<int>()}] += e.at("count").get<std::uint64_t>();
      }
    }
    if (s.contains("http_status")) AddCounts(status, s["http_status"]);
    http_errors += s.value("http_errors", std::int64_t{0});
  }
  // The whole item last, as a single run writes it.
  if (const auto item = std::find(order.begin(), order.end(), "item"); item != order.end()) {
    std::rotate(item, item + 1, order.end());
  }
  out["failure_codes"] = std::move(codes);
  out["unopened_files"] = std::move(unopened);
  out["latency_ms"] = LatencyJson(histograms, order);
  std::vector<std::pair<std::tuple<std::string, std::string, int>, std::uint64_t>> sorted(
      errors.begin(), errors.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json error_list = Json::array();
  for (const auto& [key, count] : sorted) {
    error_list.push_back({{"kind", std::get<0>(key)},
                          {"phase", std::get<1>(key)},
                          {"code", std::get<2>(key)},
                          {"count", count}});
  }
  out["errors"] = std::move(error_list);
  if (http) {
    out["http_errors"] = http_errors;
    out["http_status"] = std::move(status);
  }
  MergePacing(files, out);
  return out;
}

}  // namespace

std::optional<std::string> MergeResultFiles(const std::vector<ResultFile>& files,
                                            std::string& error) {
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
  std::string text;
  for (const Json& line : MergedSeconds(files, run)) text += line.dump() + "\n";
  text += MergedSummary(files, run).dump() + "\n";
  return text;
}

int RunMergeCommand(const std::vector<std::string>& paths) {
  std::string error;
  const std::optional<std::vector<ResultFile>> read = ReadResultFiles(paths, error);
  if (!read) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::vector<ResultFile>& files = *read;
  const std::optional<std::string> merged = MergeResultFiles(files, error);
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

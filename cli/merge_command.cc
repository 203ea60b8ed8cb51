#include "cli/merge_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "cli/load_command.h"
#include "cli/shard.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::pair<const char*, double>, 4> kQuantiles{
    {{"p50", 0.5}, {"p90", 0.9}, {"p99", 0.99}, {"p99_9", 0.999}}};

// A sum of a key that older files do not write: absent, not 0, once a
// line without it goes in, as the sum would then not be of everything.
template <typename T>
struct NewerSum {
  T total{};
  bool lacking = false;
  void Add(const Json& line, const char* key) {
    if (const auto it = line.find(key); it != line.end()) {
      total += it->get<T>();
    } else {
      lacking = true;
    }
  }
  void Put(Json& out, const char* key) const {
    if (!lacking) out[key] = total;
  }
};

// One shard's lines in one wall-clock second: usually one, two when its
// last part of a second ends in the same wall second as the line before.
struct ShardInSecond {
  std::int64_t alive = 0;  // at the end of its last line
  std::int64_t alive_max = 0;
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
  std::map<std::size_t, ShardInSecond> shards;
  bool lacking_alive_max = false;
  bool lacking_alive_mean = false;
  // A second without a response has no statuses: absent only when no
  // line has them, as in files from before they were counted.
  bool any_status = false;
  std::map<std::string, std::uint64_t> errors;
  std::map<std::string, std::uint64_t> http_status;
  LatencyHistogram items;
};

void AddCounts(Json& into, const Json& from) {
  for (const auto& [key, n] : from.items()) {
    into[key] = into.value(key, std::uint64_t{0}) + n.get<std::uint64_t>();
  }
}

void AddLine(const Json& line, ShardInSecond& shard, MergedSecond& s) {
  s.wall = std::max(s.wall, line.at("wall").get<std::int64_t>());
  s.started += line.at("started").get<std::int64_t>();
  s.finished += line.at("finished").get<std::int64_t>();
  s.bytes += line.at("bytes").get<std::int64_t>();
  s.succeeded.Add(line, "succeeded");
  s.failed.Add(line, "failed");
  shard.alive = line.at("alive").get<std::int64_t>();
  if (line.contains("alive_max")) {
    shard.alive_max = std::max(shard.alive_max, line["alive_max"].get<std::int64_t>());
  } else {
    s.lacking_alive_max = true;
  }
  // A line of 0 ms still counts, as a moment.
  const double ms = std::max(line.value("ms", 1000.0), 1.0);
  shard.span_ms += ms;
  shard.finished += line.at("finished").get<std::int64_t>();
  shard.bytes += line.at("bytes").get<std::int64_t>();
  if (line.contains("alive_mean")) {
    shard.alive_time += line["alive_mean"].get<double>() * ms;
    shard.ms += ms;
  } else {
    s.lacking_alive_mean = true;
  }
  if (line.contains("http_status")) {
    s.any_status = true;
    for (const auto& [code, n] : line["http_status"].items()) {
      s.http_status[code] += n.get<std::uint64_t>();
    }
  }
  for (const auto& [kind, n] : line.at("errors").items()) s.errors[kind] += n.get<std::uint64_t>();
  s.items.Merge(HistogramFromJson(line.at("histogram")));
}

std::vector<Json> MergedSeconds(const std::vector<ResultFile>& files, const std::string& run) {
  std::map<std::int64_t, MergedSecond> by_second;
  for (std::size_t f = 0; f < files.size(); ++f) {
    for (const Json& line : files[f].seconds) {
      MergedSecond& s = by_second[line.at("wall").get<std::int64_t>() / 1000];
      AddLine(line, s.shards[f], s);
    }
  }
  std::vector<Json> lines;
  if (by_second.empty()) return lines;
  const std::int64_t first = by_second.begin()->first;
  for (const auto& [second, s] : by_second) {
    std::int64_t alive = 0;
    // The shards' peaks need not fall in the same instant: their sum is an
    // upper bound of the run's peak, not the peak.
    std::int64_t alive_max = 0;
    double alive_mean = 0;
    // Each shard's rate over the time its own lines cover, added up: a last
    // part of a second is no drop of the rate.
    double items_per_sec = 0;
    double kb_per_sec = 0;
    double span_ms = 0;
    for (const auto& [file, shard] : s.shards) {
      items_per_sec += static_cast<double>(shard.finished) * 1000 / shard.span_ms;
      kb_per_sec += static_cast<double>(shard.bytes) / 1024 * 1000 / shard.span_ms;
      span_ms = std::max(span_ms, shard.span_ms);
      alive += shard.alive;
      alive_max += shard.alive_max;
      if (shard.ms > 0) alive_mean += shard.alive_time / shard.ms;
    }
    Json errors = Json::object();
    for (const auto& [kind, n] : s.errors) errors[kind] = n;
    Json line = {{"type", "second"},        {"run", run},     {"shard", "merged"},
                 {"t", second - first + 1}, {"wall", s.wall}, {"started", s.started},
                 {"finished", s.finished}};
    s.succeeded.Put(line, "succeeded");
    s.failed.Put(line, "failed");
    line["alive"] = alive;
    if (!s.lacking_alive_max) line["alive_max"] = alive_max;
    if (!s.lacking_alive_mean) line["alive_mean"] = alive_mean;
    line["items_per_sec"] = items_per_sec;
    line["kb_per_sec"] = kb_per_sec;
    line["errors"] = std::move(errors);
    if (s.any_status) {
      Json status = Json::object();
      for (const auto& [code, n] : s.http_status) status[code] = n;
      line["http_status"] = std::move(status);
    }
    line["p50_ms"] = Millis(s.items.Percentile(0.5));
    line["p99_ms"] = Millis(s.items.Percentile(0.99));
    line["histogram"] = HistogramToJson(s.items);
    line["bytes"] = s.bytes;
    line["ms"] = static_cast<std::int64_t>(span_ms);
    lines.push_back(std::move(line));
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
  // Only a run with a ramp has these.
  NewerSum<double> ramp_requested;
  NewerSum<double> ramp;
  LatencyHistogram late;
  bool paced = false;
  for (const ResultFile& f : files) {
    const Json& s = f.summary;
    if (!s.contains("rate_requested")) continue;
    paced = true;
    requested += s.value("rate_requested", 0.0);
    achieved += s.value("rate_achieved", 0.0);
    ramp_requested.Add(s, "rate_requested_ramp");
    ramp.Add(s, "rate_achieved_ramp");
    if (s.contains("late")) late.Merge(HistogramFromJson(s["late"].at("histogram")));
  }
  if (!paced) return;
  out["rate_requested"] = requested;
  out["rate_achieved"] = achieved;
  ramp_requested.Put(out, "rate_requested_ramp");
  ramp.Put(out, "rate_achieved_ramp");
  out["late"] = {{"count", late.Count()},
                 {"p50_ms", Millis(late.Percentile(0.5))},
                 {"p99_ms", Millis(late.Percentile(0.99))},
                 {"max_ms", Millis(late.Max())},
                 {"histogram", HistogramToJson(late)}};
}

// Which of a run's N shards are there, when the files are shards "I/N".
struct ShardSet {
  std::optional<std::int32_t> count;
  std::vector<std::int32_t> missing;
};

// What was run is the same on every shard: the lowest shard's, with the
// count of shards, and the start of the run that of the shard that started
// first.
Json MergedTest(const std::vector<ResultFile>& files, const ShardSet& set) {
  const ResultFile* lowest = &files.front();
  std::int32_t lowest_index = std::numeric_limits<std::int32_t>::max();
  std::optional<std::int64_t> started;
  // Each machine ran its own clients at once; the rate is the whole run's on each.
  std::optional<std::int64_t> threads;
  for (const ResultFile& f : files) {
    if (const auto shard = ParseShard(f.shard); shard && shard->index < lowest_index) {
      lowest = &f;
      lowest_index = shard->index;
    }
    const Json test = f.summary.value("test", Json::object());
    if (test.contains("started_wall")) {
      const auto wall = test["started_wall"].get<std::int64_t>();
      started = started ? std::min(*started, wall) : wall;
    }
    if (test.contains("threads"))
      threads = threads.value_or(0) + test["threads"].get<std::int64_t>();
  }
  Json test = lowest->summary.value("test", Json::object());
  if (started) test["started_wall"] = *started;
  if (threads) test["threads"] = *threads;
  if (set.count) test["shards"] = *set.count;
  return test;
}

// The shards missing here and those a partial file given was missing.
std::vector<std::int32_t> MissingShards(const std::vector<ResultFile>& files, const ShardSet& set) {
  std::set<std::int32_t> missing(set.missing.begin(), set.missing.end());
  for (const ResultFile& f : files) {
    if (!f.summary.contains("missing_shards")) continue;
    for (const Json& n : f.summary["missing_shards"]) missing.insert(n.get<std::int32_t>());
  }
  return {missing.begin(), missing.end()};
}

Json MergedSummary(const std::vector<ResultFile>& files, const std::string& run,
                   const ShardSet& set) {
  Json out = {{"type", "summary"}, {"run", run}, {"shard", "merged"}};
  out["state"] = MergedState(files);
  const std::vector<std::int32_t> missing = MissingShards(files, set);
  bool partial = !missing.empty();
  for (const ResultFile& f : files) partial = partial || f.summary.value("partial", false);
  if (partial) {
    out["partial"] = true;
    out["missing_shards"] = missing;
  }
  bool http = false;
  for (const ResultFile& f : files) http = http || f.summary.contains("http_errors");
  // Rates add up: the shards ran side by side.
  const auto add_up = [&](std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
      std::int64_t sum = 0;
      for (const ResultFile& f : files) sum += f.summary.value(key, std::int64_t{0});
      out[key] = sum;
    }
  };
  add_up({"target", "finished"});
  for (const char* key : {"succeeded", "failed"}) {
    NewerSum<std::int64_t> sum;
    for (const ResultFile& f : files) sum.Add(f.summary, key);
    sum.Put(out, key);
  }
  add_up({"started", "active", "socket_failures", "refused_connects", "bytes"});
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
  // Last, as a single run writes it.
  if (set.count || std::any_of(files.begin(), files.end(),
                               [](const ResultFile& f) { return f.summary.contains("test"); })) {
    out["test"] = MergedTest(files, set);
  }
  return out;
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
  std::string text;
  for (const Json& line : MergedSeconds(files, run)) text += line.dump() + "\n";
  text += MergedSummary(files, run, set).dump() + "\n";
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

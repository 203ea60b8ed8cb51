#include "cli/report_command.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "cli/load_command.h"
#include "cli/merge_command.h"
#include "cli/svg_chart.h"
#include "engine/latency_histogram.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:24px;color:#222222;background:#f7f7f7}"
    "h1{font-size:20px}h2{font-size:16px;margin-top:28px}"
    "table{border-collapse:collapse;background:#ffffff;margin:8px 0}"
    "td,th{border:1px solid #cccccc;padding:3px 10px;text-align:right;font-size:13px}"
    "th{background:#eeeeee}td.name,th.name{text-align:left}"
    ".chart{display:block;margin:10px 0;border:1px solid #cccccc}"
    ".grid{display:flex;flex-wrap:wrap;gap:24px}";

std::string Text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value.get<double>());
    return text;
  }
  return value.dump();
}

std::string Cell(const std::string& text, bool name = false) {
  return std::string(name ? "<td class=\"name\">" : "<td>") + EscapeHtml(text) + "</td>";
}

std::string Table(const std::vector<std::string>& head,
                  const std::vector<std::vector<std::string>>& rows) {
  std::string html = "<table><tr>";
  for (std::size_t i = 0; i < head.size(); ++i) {
    html += std::string(i == 0 ? "<th class=\"name\">" : "<th>") + EscapeHtml(head[i]) + "</th>";
  }
  html += "</tr>\n";
  for (const auto& row : rows) {
    html += "<tr>";
    for (std::size_t i = 0; i < row.size(); ++i) html += Cell(row[i], i == 0);
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

// A number of each second as one series.
ChartSeries Over(const std::vector<Json>& seconds, const std::string& name, const char* key) {
  ChartSeries series{name, {}};
  for (const Json& s : seconds) {
    series.points.emplace_back(s.value("t", 0.0), s.value(key, 0.0));
  }
  return series;
}

// One series per kind of error, 0 in the seconds without it.
std::vector<ChartSeries> ErrorSeries(const std::vector<Json>& seconds) {
  std::map<std::string, ChartSeries> by_kind;
  for (const Json& s : seconds) {
    if (!s.contains("errors")) continue;
    for (const auto& [kind, n] : s["errors"].items()) by_kind[kind].name = kind;
  }
  if (by_kind.empty()) by_kind["errors"].name = "errors";
  for (auto& [kind, series] : by_kind) {
    for (const Json& s : seconds) {
      const Json& errors = s.contains("errors") ? s["errors"] : Json::object();
      series.points.emplace_back(s.value("t", 0.0), errors.value(kind, 0.0));
    }
  }
  std::vector<ChartSeries> list;
  list.reserve(by_kind.size());
  for (auto& [kind, series] : by_kind) list.push_back(std::move(series));
  return list;
}

// The buckets regrouped into eighths of an octave: the histogram's own
// 64 per octave are too fine to read as bars.
std::vector<ChartBar> Buckets(const Json& histogram) {
  constexpr double kBinsPerOctave = 8;
  std::map<int, double> bins;
  if (histogram.contains("buckets")) {
    for (const Json& bucket : histogram["buckets"]) {
      const auto index = bucket.at(0).get<std::uint32_t>();
      if (index >= LatencyHistogram::kBucketCount) continue;
      const auto lower = static_cast<double>(LatencyHistogram::BucketLowerBound(index));
      bins[static_cast<int>(std::floor(std::log2(std::max(lower, 1.0)) * kBinsPerOctave))] +=
          bucket.at(1).get<double>();
    }
  }
  std::vector<ChartBar> bars;
  bars.reserve(bins.size());
  for (const auto& [bin, count] : bins) {
    bars.push_back({std::exp2(bin / kBinsPerOctave) / 1000,
                    std::exp2((bin + 1) / kBinsPerOctave) / 1000, count});
  }
  return bars;
}

std::string SummaryTables(const Json& summary) {
  std::vector<std::vector<std::string>> figures;
  for (const char* key :
       {"state", "target", "started", "finished", "active", "socket_failures", "refused_connects",
        "bytes", "elapsed_ms", "items_per_sec", "kb_per_sec", "http_errors"}) {
    if (summary.contains(key)) figures.push_back({key, Text(summary[key])});
  }
  std::string html = "<h2>Summary</h2>\n" + Table({"figure", "value"}, figures);

  std::vector<std::vector<std::string>> latency;
  if (summary.contains("latency_ms")) {
    for (const auto& [name, row] : summary["latency_ms"].items()) {
      std::vector<std::string> cells{name};
      for (const char* key : {"p50", "p90", "p99", "p99_9", "max", "count"}) {
        cells.push_back(row.contains(key) ? Text(row[key]) : "");
      }
      latency.push_back(std::move(cells));
    }
  }
  if (!latency.empty()) {
    html += "<h2>Latency (ms)</h2>\n" +
            Table({"phase", "p50", "p90", "p99", "p99.9", "max", "count"}, latency);
  }
  std::vector<std::vector<std::string>> errors;
  if (summary.contains("errors")) {
    for (const Json& e : summary["errors"]) {
      errors.push_back({Text(e.value("kind", Json(""))), Text(e.value("phase", Json(""))),
                        Text(e.value("code", Json(0))), Text(e.value("count", Json(0)))});
    }
  }
  if (!errors.empty())
    html += "<h2>Errors</h2>\n" + Table({"kind", "phase", "code", "count"}, errors);
  for (const auto& [key, title, head] : {std::tuple<const char*, const char*, const char*>{
                                             "failure_codes", "Failed connects", "WinSock error"},
                                         {"http_status", "HTTP status", "status"},
                                         {"unopened_files", "Message files not opened", "file"}}) {
    if (!summary.contains(key) || summary[key].empty()) continue;
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, value] : summary[key].items()) rows.push_back({name, Text(value)});
    html += "<h2>" + std::string(title) + "</h2>\n" +
            Table({head, std::string(key) == "unopened_files" ? "why" : "count"}, rows);
  }
  if (summary.contains("thresholds") && !summary["thresholds"].empty()) {
    std::vector<std::vector<std::string>> rows;
    for (const Json& t : summary["thresholds"]) {
      rows.push_back({Text(t.value("name", Json(""))), Text(t.value("limit", Json(0.0))),
                      Text(t.value("value", Json(0.0))),
                      t.value("passed", false) ? "passed" : "failed"});
    }
    html += "<h2>Thresholds</h2>\n" + Table({"threshold", "limit", "value", "result"}, rows);
  }
  return html;
}

std::optional<ResultFile> ParseMerged(const std::string& text) {
  ResultFile result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    result.run_id = j.value("run", "");
    result.shard = j.value("shard", "");
    if (j.value("type", "") == "summary") {
      result.summary = std::move(j);
    } else {
      result.seconds.push_back(std::move(j));
    }
  }
  return result;
}

}  // namespace

std::string ReportHtml(const ResultFile& result, const std::vector<std::string>& sources) {
  const Json& summary = result.summary;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Brennick run " +
      EscapeHtml(result.run_id) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Brennick run " + EscapeHtml(result.run_id) + ": " +
          EscapeHtml(summary.value("state", "")) + "</h1>\n<p>";
  for (std::size_t i = 0; i < sources.size(); ++i) {
    html += (i == 0 ? "From " : ", ") + EscapeHtml(sources[i]);
  }
  html += sources.size() > 1 ? " (merged)" : "";
  html += "</p>\n";

  const std::vector<Json>& s = result.seconds;
  html += "<h2>Over time</h2>\n<div class=\"grid\">\n";
  html +=
      LineChart("Throughput", "seconds", "items per second", {Over(s, "items/s", "items_per_sec")});
  html += LineChart("Alive connections", "seconds", "connections", {Over(s, "alive", "alive")});
  html += LineChart("Latency per second", "seconds", "milliseconds",
                    {Over(s, "p50", "p50_ms"), Over(s, "p99", "p99_ms")});
  html += LineChart("Errors per second", "seconds", "items", ErrorSeries(s));
  html += "</div>\n<h2>Latency distribution</h2>\n<div class=\"grid\">\n";
  if (summary.contains("latency_ms")) {
    for (const auto& [name, row] : summary["latency_ms"].items()) {
      html += BarChart("Latency: " + name, "milliseconds (logarithmic)", "items",
                       Buckets(row.contains("histogram") ? row["histogram"] : Json::object()));
    }
  }
  html += "</div>\n" + SummaryTables(summary) + "</body>\n</html>\n";
  return html;
}

int RunReportCommand(const std::vector<std::string>& args) {
  std::vector<std::string> paths;
  std::optional<std::string> output;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "brennick-cli: option %s needs a value\n", args[i].c_str());
        return kExitUsage;
      }
      output = args[++i];
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty() || !output) {
    std::fprintf(stderr, "brennick-cli: usage: brennick-cli report FILE... -o report.html\n");
    return kExitUsage;
  }
  std::string error;
  std::optional<std::vector<ResultFile>> read = ReadResultFiles(paths, error);
  if (!read) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  std::vector<ResultFile>& files = *read;
  std::optional<ResultFile> result;
  if (files.size() == 1) {
    result = std::move(files.front());
  } else {
    const std::optional<std::string> merged = MergeResultFiles(files, error);
    if (!merged) {
      std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
      return kExitUsage;
    }
    result = ParseMerged(*merged);
  }
  std::string html;
  try {
    html = ReportHtml(*result, paths);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brennick-cli: the result cannot be shown: %s\n", e.what());
    return kExitUsage;
  }
  std::ofstream out(*output, std::ios::binary | std::ios::trunc);
  out << html;
  out.close();
  if (!out) {
    std::fprintf(stderr, "brennick-cli: cannot write '%s': %s\n", output->c_str(),
                 std::strerror(errno));
    return kExitOutputLost;
  }
  return kExitDone;
}

}  // namespace brennick

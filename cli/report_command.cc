#include "cli/report_command.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <tuple>

#include "cli/load_command.h"
#include "cli/merge_command.h"
#include "cli/run_summary.h"
#include "cli/shard.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kGap = std::numeric_limits<double>::quiet_NaN();

constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:24px;color:#222222;background:#f7f7f7}"
    "h1{font-size:20px}h2{font-size:16px;margin-top:28px}"
    "table{border-collapse:collapse;background:#ffffff;margin:8px 0}"
    "td,th{border:1px solid #cccccc;padding:3px 10px;text-align:right;font-size:13px}"
    "th{background:#eeeeee}td.name,th.name{text-align:left}"
    "tr.baseline td{color:#666666}"
    ".partial{background:#fff3cd;border:2px solid #c99700;padding:8px 12px;font-weight:bold}"
    ".facts td{text-align:left}"
    ".chart{display:block;margin:10px 0;border:1px solid #cccccc}"
    ".grid{display:flex;flex-wrap:wrap;gap:24px}";

// A figure of the summary as its cell shows it.
std::string Text(const std::string& value) { return value; }
std::string Text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}
std::string Text(std::integral auto value) { return std::to_string(value); }
// Empty for a figure the file does not have.
template <typename T>
std::string Text(const std::optional<T>& value) {
  return value ? Text(*value) : "";
}

std::string Cell(const std::string& text, bool name = false) {
  return std::string(name ? "<td class=\"name\">" : "<td>") + EscapeHtml(text) + "</td>";
}

struct Row {
  std::vector<std::string> cells;
  bool baseline = false;
};

std::string Table(const std::vector<std::string>& head, const std::vector<Row>& rows) {
  std::string html = "<table><tr>";
  for (std::size_t i = 0; i < head.size(); ++i) {
    html += std::string(i == 0 ? "<th class=\"name\">" : "<th>") + EscapeHtml(head[i]) + "</th>";
  }
  html += "</tr>\n";
  for (const Row& row : rows) {
    html += row.baseline ? "<tr class=\"baseline\">" : "<tr>";
    for (std::size_t i = 0; i < row.cells.size(); ++i) html += Cell(row.cells[i], i == 0);
    html += "</tr>\n";
  }
  return html + "</table>\n";
}

// Label, the run's value and, with a baseline, its value: rows where
// either has one.
std::string CompareTable(const std::vector<std::string>& head,
                         const std::vector<std::tuple<std::string, std::string, std::string>>& rows,
                         bool with_baseline) {
  std::vector<std::string> columns = head;
  if (with_baseline) columns.push_back("baseline");
  std::vector<Row> out;
  for (const auto& [label, value, base] : rows) {
    if (value.empty() && base.empty()) continue;
    Row row{{label, value}};
    if (with_baseline) row.cells.push_back(base);
    out.push_back(std::move(row));
  }
  return out.empty() ? std::string() : Table(columns, out);
}

using Seconds = std::vector<SecondRecord>;

std::vector<SecondRecord> SecondsOf(const ResultFile& file) {
  Seconds seconds;
  seconds.reserve(file.seconds.size());
  for (const Json& line : file.seconds) seconds.push_back(SecondRecord::FromJson(line));
  return seconds;
}

// A figure of each second as one series.
template <typename Figure>
ChartSeries Over(const Seconds& seconds, const std::string& name, Figure figure) {
  ChartSeries series{name, {}};
  for (const SecondRecord& s : seconds) {
    series.points.emplace_back(static_cast<double>(s.t), static_cast<double>(figure(s)));
  }
  return series;
}

// A second in which no item finished has no latency, not one of 0 ms.
ChartSeries LatencyOver(const Seconds& seconds, const std::string& name,
                        std::optional<double> SecondRecord::*figure) {
  return Over(seconds, name, [figure](const SecondRecord& s) {
    return s.finished <= 0 || s.histogram.Count() == 0 ? kGap : (s.*figure).value_or(0);
  });
}

// The peak and the time-weighted mean of each second (older files only
// have the clients alive at its end), and the connections opened in it
// where the file has them.
std::vector<ChartSeries> AliveSeries(const Seconds& seconds) {
  const auto any = [&seconds](auto has) {
    return std::any_of(seconds.begin(), seconds.end(), has);
  };
  std::vector<ChartSeries> list;
  if (any([](const SecondRecord& s) { return s.alive_max.has_value(); })) {
    list.push_back(
        Over(seconds, "max", [](const SecondRecord& s) { return s.alive_max.value_or(s.alive); }));
    list.push_back(Over(seconds, "mean", [](const SecondRecord& s) {
      return s.alive_mean.value_or(static_cast<double>(s.alive));
    }));
  } else {
    list.push_back(Over(seconds, "alive", [](const SecondRecord& s) { return s.alive; }));
  }
  if (any([](const SecondRecord& s) { return s.connections.has_value(); })) {
    list.push_back(
        Over(seconds, "opened", [](const SecondRecord& s) { return s.connections.value_or(0); }));
  }
  return list;
}

// From the exact bytes and length of each second where the file has them.
ChartSeries BytesOver(const Seconds& seconds) {
  return Over(seconds, "KB/s", [](const SecondRecord& s) {
    const double ms = s.ms.value_or(0);
    return ms > 0 ? static_cast<double>(s.bytes) / 1024 / (ms / 1000) : s.kb_per_sec.value_or(0);
  });
}

// One series per kind of error and, where the seconds have them, one per
// HTTP error status; 0 in the seconds without it.
std::vector<ChartSeries> ErrorSeries(const Seconds& seconds) {
  const bool statuses = std::any_of(seconds.begin(), seconds.end(), [](const SecondRecord& s) {
    return s.http_status.has_value();
  });
  std::set<std::string> kinds;
  std::set<int> codes;
  for (const SecondRecord& s : seconds) {
    for (const auto& [kind, n] : s.errors) {
      // An HTTP rejection is an error status, drawn as such.
      if (!(statuses && kind == "rejected")) kinds.insert(kind);
    }
    for (const auto& [code, n] : s.http_status.value_or(std::map<int, std::uint64_t>{})) {
      if (code >= 400) codes.insert(code);
    }
  }
  std::vector<ChartSeries> list;
  list.reserve(kinds.size() + codes.size() + 1);
  for (const std::string& kind : kinds) {
    list.push_back(Over(seconds, kind, [&kind](const SecondRecord& s) {
      const auto n = s.errors.find(kind);
      return n == s.errors.end() ? 0 : n->second;
    }));
  }
  for (const int code : codes) {
    list.push_back(Over(seconds, "HTTP " + std::to_string(code), [code](const SecondRecord& s) {
      if (!s.http_status) return std::uint64_t{0};
      const auto n = s.http_status->find(code);
      return n == s.http_status->end() ? 0 : n->second;
    }));
  }
  if (list.empty()) list.push_back(Over(seconds, "errors", [](const SecondRecord&) { return 0; }));
  return list;
}

// The buckets regrouped into eighths of an octave: the histogram's own
// 64 per octave are too fine to read as bars.
std::vector<ChartBar> Buckets(const LatencyHistogram& histogram) {
  constexpr double kBinsPerOctave = 8;
  std::map<int, double> bins;
  for (const auto& [index, count] : histogram.ToCompact().buckets) {
    const auto lower = static_cast<double>(LatencyHistogram::BucketLowerBound(index));
    bins[static_cast<int>(std::floor(std::log2(std::max(lower, 1.0)) * kBinsPerOctave))] +=
        static_cast<double>(count);
  }
  std::vector<ChartBar> bars;
  bars.reserve(bins.size());
  for (const auto& [bin, count] : bins) {
    bars.push_back({std::exp2(bin / kBinsPerOctave) / 1000,
                    std::exp2((bin + 1) / kBinsPerOctave) / 1000, count});
  }
  return bars;
}

// None when the summary has no such phase.
const LatencyFigures* PhaseLatency(const RunSummary& summary, const std::string& phase) {
  for (const RunSummary::PhaseLatency& row : summary.latency) {
    if (row.name == phase) return &row.latency;
  }
  return nullptr;
}

LatencyHistogram PhaseHistogram(const RunSummary& summary, const std::string& phase) {
  const LatencyFigures* latency = PhaseLatency(summary, phase);
  return latency ? latency->histogram : LatencyHistogram();
}

// The phases of the run, then those only the baseline has.
std::vector<std::string> Phases(const RunSummary& summary, const RunSummary* baseline) {
  std::vector<std::string> names;
  for (const RunSummary::PhaseLatency& row : summary.latency) names.push_back(row.name);
  if (baseline) {
    for (const RunSummary::PhaseLatency& row : baseline->latency) {
      if (std::find(names.begin(), names.end(), row.name) == names.end()) {
        names.push_back(row.name);
      }
    }
  }
  return names;
}

std::string UtcTime(std::int64_t unix_ms) {
  const auto seconds = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  if (gmtime_r(&seconds, &tm) == nullptr) return "";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// What was run and when, from the summary's "test"; older files have
// none, and their start is that of their first second.
std::map<std::string, std::string> Facts(const ResultFile& file, const RunSummary& summary,
                                         const std::string& sources) {
  const RunSummary::Test test = summary.test.value_or(RunSummary::Test{});
  std::map<std::string, std::string> facts{{"run", file.run_id},
                                           {"files", sources},
                                           {"command", Text(test.command)},
                                           {"server", Text(test.server)},
                                           {"URI", Text(test.uri)},
                                           {"clients at once", Text(test.threads)},
                                           {"version", Text(test.version)},
                                           {"state", summary.state},
                                           {"elapsed", Text(summary.elapsed_ms) + " ms"}};
  if (test.pause_ms) facts["pause"] = Text(*test.pause_ms) + " ms";
  if (test.rate) facts["rate"] = Text(*test.rate) + " items/s";
  if (test.duration_ms) {
    facts["duration"] = *test.duration_ms > 0 ? Text(*test.duration_ms) + " ms" : "none";
  }
  if (test.started_wall) {
    facts["started (UTC)"] = UtcTime(*test.started_wall);
  } else if (!file.seconds.empty()) {
    const SecondRecord first = SecondRecord::FromJson(file.seconds.front());
    facts["started (UTC)"] =
        UtcTime(first.wall - static_cast<std::int64_t>(first.ms.value_or(1000))) +
        " (from its first second)";
  }
  if (const auto shard = ParseShard(file.shard); shard && shard->count > 1) {
    facts["shards"] = shard->Text() + ": this shard alone";
  } else if (test.shards) {
    facts["shards"] = Text(*test.shards);
    if (summary.partial) facts["shards"] += ", " + ShardList(summary.missing_shards) + " missing";
  }
  return facts;
}

std::string FactsTable(const ResultFile& result, const RunSummary& summary,
                       const std::string& sources, const ResultFile* baseline,
                       const RunSummary* base_summary) {
  const auto run = Facts(result, summary, sources);
  const auto base = baseline ? Facts(*baseline, *base_summary, baseline->path)
                             : std::map<std::string, std::string>{};
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  for (const char* label :
       {"run", "command", "server", "URI", "clients at once", "pause", "rate", "duration",
        "started (UTC)", "elapsed", "state", "shards", "version", "files"}) {
    const auto value = run.find(label);
    const auto other = base.find(label);
    rows.emplace_back(label, value == run.end() ? "" : value->second,
                      other == base.end() ? "" : other->second);
  }
  return "<h2>What was run</h2>\n<div class=\"facts\">\n" +
         CompareTable({"", "this run"}, rows, baseline != nullptr) + "</div>\n";
}

// A page of a partial result says so first, and how much is missing.
std::string PartialWarning(const RunSummary& summary, const std::string& whose) {
  if (!summary.partial) return "";
  const std::vector<std::int32_t>& missing = summary.missing_shards;
  std::string text = whose + " is partial: ";
  if (summary.test && summary.test->shards) {
    text += "the run has " + Text(*summary.test->shards) + " shards, but ";
  }
  text += missing.empty() ? std::string("some shards are")
                          : ShardList(missing) + (missing.size() == 1 ? " is" : " are");
  text += " missing. Every figure below is of the shards that are there, not of the whole run.";
  return "<p class=\"partial\">" + EscapeHtml(text) + "</p>\n";
}

std::string RateTable(const RunSummary& summary, const RunSummary* baseline) {
  if (!summary.pacing && !(baseline && baseline->pacing)) return "";
  std::vector<std::tuple<std::string, std::string, std::string>> rows;
  const auto row = [&](const char* label, auto figure) {
    const auto value = [&](const RunSummary* s) {
      return s && s->pacing ? Text(figure(*s->pacing)) : std::string();
    };
    rows.emplace_back(label, value(&summary), value(baseline));
  };
  using Pacing = RunSummary::Pacing;
  row("requested (items/s)", [](const Pacing& p) { return p.requested; });
  row("achieved after ramp and warm-up (items/s)", [](const Pacing& p) { return p.achieved; });
  row("requested during the ramp (items/s)", [](const Pacing& p) { return p.ramp_requested; });
  row("achieved during the ramp (items/s)", [](const Pacing& p) { return p.ramp_achieved; });
  row("late starts", [](const Pacing& p) { return p.late.count; });
  row("late by, p50 (ms)", [](const Pacing& p) { return p.late.p50; });
  row("late by, p99 (ms)", [](const Pacing& p) { return p.late.p99; });
  row("late by, max (ms)", [](const Pacing& p) { return p.late.max; });
  return "<h2>Rate</h2>\n" + CompareTable({"figure", "value"}, rows, baseline != nullptr);
}

constexpr const char* kFigures[] = {
    "state",      "target",        "started",         "finished",         "succeeded",
    "failed",     "active",        "socket_failures", "refused_connects", "bytes",
    "elapsed_ms", "items_per_sec", "kb_per_sec",      "http_errors"};

// The summary's figures in the order of kFigures; empty for those it lacks.
std::vector<std::string> FigureTexts(const RunSummary& s) {
  return {s.state,
          Text(s.target),
          Text(s.started),
          Text(s.finished),
          Text(s.succeeded),
          Text(s.failed),
          Text(s.active),
          Text(s.socket_failures),
          Text(s.refused_connects),
          Text(s.bytes),
          Text(s.elapsed_ms),
          Text(s.items_per_sec),
          Text(s.kb_per_sec),
          s.http ? Text(s.http->errors) : ""};
}

using Entries = std::vector<std::pair<std::string, std::string>>;

template <typename Map>
Entries EntriesOf(const Map& map) {
  Entries entries;
  for (const auto& [key, value] : map) entries.emplace_back(Text(key), Text(value));
  return entries;
}

// The failed connects, the HTTP statuses and the message files not opened.
std::array<Entries, 3> Listed(const RunSummary& s) {
  return {EntriesOf(s.failure_codes), s.http ? EntriesOf(s.http->status) : Entries{},
          EntriesOf(s.unopened_files)};
}

const std::string* Find(const Entries& entries, const std::string& name) {
  for (const auto& [key, value] : entries) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::string SummaryTables(const RunSummary& summary, const RunSummary* baseline) {
  const bool with = baseline != nullptr;
  std::vector<std::tuple<std::string, std::string, std::string>> figures;
  const std::vector<std::string> run = FigureTexts(summary);
  const std::vector<std::string> base = with ? FigureTexts(*baseline) : std::vector<std::string>();
  for (std::size_t i = 0; i < std::size(kFigures); ++i) {
    figures.emplace_back(kFigures[i], run[i], with ? base[i] : "");
  }
  std::string html = "<h2>Summary</h2>\n" + CompareTable({"figure", "value"}, figures, with);

  std::vector<Row> latency;
  for (const std::string& name : Phases(summary, baseline)) {
    for (const bool of_baseline : {false, true}) {
      if (of_baseline && !with) continue;
      const LatencyFigures* f = PhaseLatency(of_baseline ? *baseline : summary, name);
      if (f == nullptr) continue;
      latency.push_back({{of_baseline ? name + " (baseline)" : name, Text(f->p50), Text(f->p90),
                          Text(f->p99), Text(f->p99_9), Text(f->max), Text(f->count)},
                         of_baseline});
    }
  }
  if (!latency.empty()) {
    html += "<h2>Latency (ms)</h2>\n" +
            Table({"phase", "p50", "p90", "p99", "p99.9", "max", "count"}, latency);
  }

  // Errors by kind, phase and code, the run's order first.
  using ErrorKey = std::tuple<std::string, std::string, std::string>;
  std::vector<ErrorKey> order;
  std::map<ErrorKey, std::pair<std::string, std::string>> counts;
  for (const bool of_baseline : {false, true}) {
    if (of_baseline && !with) continue;
    for (const RunSummary::Error& e : (of_baseline ? *baseline : summary).errors) {
      const ErrorKey key{e.kind, e.phase, Text(e.code)};
      if (!counts.contains(key)) order.push_back(key);
      (of_baseline ? counts[key].second : counts[key].first) = Text(e.count);
    }
  }
  if (!order.empty()) {
    std::vector<std::string> head{"kind", "phase", "code", "count"};
    if (with) head.push_back("baseline");
    std::vector<Row> rows;
    for (const ErrorKey& key : order) {
      Row row{{std::get<0>(key), std::get<1>(key), std::get<2>(key), counts[key].first}};
      if (with) row.cells.push_back(counts[key].second);
      rows.push_back(std::move(row));
    }
    html += "<h2>Errors</h2>\n" + Table(head, rows);
  }

  const std::array<Entries, 3> listed = Listed(summary);
  const std::array<Entries, 3> listed_base = with ? Listed(*baseline) : std::array<Entries, 3>{};
  const std::tuple<const char*, const char*, const char*> tables[] = {
      {"Failed connects", "WinSock error", "count"},
      {"HTTP status", "status", "count"},
      {"Message files not opened", "file", "why"}};
  for (std::size_t t = 0; t < std::size(tables); ++t) {
    const auto& [title, head, what] = tables[t];
    std::vector<std::tuple<std::string, std::string, std::string>> rows;
    for (const auto& [name, value] : listed[t]) {
      const std::string* other = Find(listed_base[t], name);
      rows.emplace_back(name, value, other ? *other : "");
    }
    for (const auto& [name, value] : listed_base[t]) {
      if (!Find(listed[t], name)) rows.emplace_back(name, "", value);
    }
    if (rows.empty()) continue;
    html += "<h2>" + std::string(title) + "</h2>\n" + CompareTable({head, what}, rows, with);
  }

  if (!summary.thresholds.empty()) {
    std::vector<std::string> head{"threshold", "limit", "value", "result"};
    if (with) head.push_back("baseline value");
    std::vector<Row> rows;
    for (const ThresholdResult& t : summary.thresholds) {
      Row row{{t.name, Text(t.limit), Text(t.value), t.passed ? "passed" : "failed"}};
      if (with) {
        std::string value;
        for (const ThresholdResult& o : baseline->thresholds) {
          if (o.name == t.name) value = Text(o.value);
        }
        row.cells.push_back(value);
      }
      rows.push_back(std::move(row));
    }
    html += "<h2>Thresholds</h2>\n" + Table(head, rows);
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

std::vector<ReportPlot> OverTimePlots(const ResultFile& result, const ResultFile* baseline) {
  std::vector<ReportPlot> plots{{"Throughput", "seconds", "items per second", {}},
                                {"Live connections", "seconds", "connections", {}},
                                {"Latency per second", "seconds", "milliseconds", {}},
                                {"Errors per second", "seconds", "items", {}},
                                {"Bytes per second", "seconds", "KB per second", {}}};
  const auto add = [&plots](const ResultFile& file, bool of_baseline) {
    const Seconds s = SecondsOf(file);
    const std::vector<std::vector<ChartSeries>> each{
        {Over(s, "items/s", [](const SecondRecord& r) { return r.items_per_sec.value_or(0); })},
        AliveSeries(s),
        {LatencyOver(s, "p50", &SecondRecord::p50_ms),
         LatencyOver(s, "p99", &SecondRecord::p99_ms)},
        ErrorSeries(s),
        {BytesOver(s)}};
    for (std::size_t i = 0; i < plots.size(); ++i) {
      for (ChartSeries series : each[i]) {
        series.baseline = of_baseline;
        plots[i].series.push_back(std::move(series));
      }
    }
  };
  add(result, false);
  if (baseline) add(*baseline, true);
  return plots;
}

ChartSeries PercentileCurve(const std::string& name, const LatencyHistogram& h) {
  ChartSeries curve{name, {}};
  if (h.Count() == 0) return curve;
  // Steps of 1/40 of a decade of 1 / (1 - p), up to the last item's rank.
  constexpr double kStep = 1.0 / 40;
  const double last = std::log10(static_cast<double>(h.Count()));
  for (int k = 0; k * kStep < last - kStep / 2; ++k) {
    const double p = 1 - std::pow(10, -k * kStep);
    curve.points.emplace_back(p, Millis(h.Percentile(p)));
  }
  curve.points.emplace_back(1 - 1 / static_cast<double>(h.Count()), Millis(h.Max()));
  return curve;
}

std::string ReportHtml(const ResultFile& result, const std::vector<std::string>& sources,
                       const ResultFile* baseline) {
  const RunSummary summary = RunSummary::FromJson(result.summary);
  std::optional<RunSummary> base_summary;
  if (baseline) base_summary = RunSummary::FromJson(baseline->summary);
  const RunSummary* base = base_summary ? &*base_summary : nullptr;
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Brennick run " +
      EscapeHtml(result.run_id) + "</title>\n<style>" + kStyle + "</style>\n</head>\n<body>\n";
  html += "<h1>Brennick run " + EscapeHtml(result.run_id) + ": " + EscapeHtml(summary.state) +
          "</h1>\n";
  html += PartialWarning(summary, "This result");
  if (base) html += PartialWarning(*base, "The baseline");
  std::string from;
  for (std::size_t i = 0; i < sources.size(); ++i) from += (i == 0 ? "" : ", ") + sources[i];
  html += "<p>From " + EscapeHtml(from) + (sources.size() > 1 ? " (merged)" : "");
  if (baseline) html += ", compared with the baseline " + EscapeHtml(baseline->path);
  html += "</p>\n";
  html += FactsTable(result, summary, from, baseline, base);
  html += RateTable(summary, base);

  html += "<h2>Over time</h2>\n<div class=\"grid\">\n";
  for (const ReportPlot& plot : OverTimePlots(result, baseline)) {
    html += LineChart(plot.title, plot.x_label, plot.y_label, plot.series);
  }
  html += "</div>\n<h2>Latency of each phase</h2>\n<div class=\"grid\">\n";
  for (const std::string& phase : Phases(summary, base)) {
    html += BarChart("Latency distribution: " + phase, "milliseconds (logarithmic)", "items",
                     Buckets(PhaseHistogram(summary, phase)));
    std::vector<ChartSeries> curves{PercentileCurve(phase, PhaseHistogram(summary, phase))};
    if (base) {
      curves.push_back(PercentileCurve(phase, PhaseHistogram(*base, phase)));
      curves.back().baseline = true;
    }
    html += PercentileChart("Latency by percentile: " + phase, "milliseconds", curves);
  }
  html += "</div>\n" + SummaryTables(summary, base) + "</body>\n</html>\n";
  return html;
}

int RunReportCommand(const ReportOptions& options) {
  const std::vector<std::string>& paths = options.files;
  const std::optional<std::string>& baseline_path = options.baseline;
  const bool partial = options.partial;
  const std::string& output = options.output;
  std::string error;
  std::optional<std::vector<ResultFile>> read = ReadResultFiles(paths, error);
  std::optional<ResultFile> baseline;
  if (read && baseline_path) baseline = ReadResultFile(*baseline_path, error);
  if (!read || (baseline_path && !baseline)) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return kExitUsage;
  }
  std::vector<ResultFile>& files = *read;
  std::optional<ResultFile> result;
  if (files.size() == 1) {
    result = std::move(files.front());
  } else {
    const std::optional<std::string> merged = MergeResultFiles(files, error, partial);
    if (!merged) {
      std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
      return kExitUsage;
    }
    result = ParseMerged(*merged);
  }
  std::string html;
  try {
    html = ReportHtml(*result, paths, baseline ? &*baseline : nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "brennick-cli: the result cannot be shown: %s\n", e.what());
    return kExitUsage;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << html;
  out.close();
  if (!out) {
    std::fprintf(stderr, "brennick-cli: cannot write '%s': %s\n", output.c_str(),
                 std::strerror(errno));
    return kExitOutputLost;
  }
  return kExitDone;
}

}  // namespace brennick

#include "cli/cli_report.h"

#include "cli/result_file.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/win_socket_error.h"

namespace brennick {
namespace {

// Keys in the order they are written.
using json = nlohmann::ordered_json;

StatusPanels Figures(const RunReport& report) {
  StatusPanels panels;
  PaintFigures(report.sample, report.elapsed, panels);
  return panels;
}

// The panels' figures are exact decimal texts; JSON takes them as numbers.
json Number(const std::string& text) { return json::parse(text); }

std::string Milliseconds(std::int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, micros / 1000, micros % 1000);
  return text;
}

constexpr std::array<std::pair<const char*, double>, 4> kQuantiles{
    {{"p50", 0.5}, {"p90", 0.9}, {"p99", 0.99}, {"p99_9", 0.999}}};

// Phases that some item went through, then the whole finished item.
std::vector<std::pair<std::string, const LatencyHistogram*>> Latencies(
    const StatisticsSnapshot& s) {
  std::vector<std::pair<std::string, const LatencyHistogram*>> rows;
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    if (s.phases[p].Count() > 0) rows.emplace_back(PhaseName(static_cast<Phase>(p)), &s.phases[p]);
  }
  if (s.items.Count() > 0) rows.emplace_back("item", &s.items);
  return rows;
}

std::string LatencyTable(const StatisticsSnapshot& s) {
  const auto rows = Latencies(s);
  if (rows.empty()) return {};
  std::string text =
      "Latency (ms)          p50        p90        p99      p99.9        max      count\n";
  char line[160];
  for (const auto& [name, h] : rows) {
    std::snprintf(
        line, sizeof line, "  %-14s%11s%11s%11s%11s%11s%11" PRIu64 "\n", name.c_str(),
        Milliseconds(h->Percentile(0.5)).c_str(), Milliseconds(h->Percentile(0.9)).c_str(),
        Milliseconds(h->Percentile(0.99)).c_str(), Milliseconds(h->Percentile(0.999)).c_str(),
        Milliseconds(h->Max()).c_str(), h->Count());
    text += line;
  }
  return text;
}

// An open loop's rates and its late starts, or nothing for the closed loop.
std::string PacingText(const RunReport& report) {
  if (report.pacing.requested_rate <= 0) return {};
  const PacingFigures& p = report.pacing;
  char line[240];
  if (p.ramped) {
    std::snprintf(line, sizeof line,
                  "Rate:           %.1f items/s requested, %.1f achieved after the ramp\n"
                  "Ramp:           %.1f items/s requested on average, %.1f achieved\n",
                  p.requested_rate, p.achieved_rate, p.ramp_requested_rate, p.ramp_achieved_rate);
  } else {
    std::snprintf(line, sizeof line, "Rate:           %.1f items/s requested, %.1f achieved\n",
                  p.requested_rate, p.achieved_rate);
  }
  std::string text = line;
  const LatencyHistogram& late = report.statistics.late;
  text += "Late starts:    " + std::to_string(late.Count());
  if (late.Count() > 0) {
    text += " (ms late: p50 " + Milliseconds(late.Percentile(0.5)) + ", p99 " +
            Milliseconds(late.Percentile(0.99)) + ", max " + Milliseconds(late.Max()) + ")";
  }
  return text + "\n";
}

// Errors, most frequent first.
std::vector<std::pair<ErrorKey, std::uint64_t>> ErrorsByCount(const StatisticsSnapshot& s) {
  std::vector<std::pair<ErrorKey, std::uint64_t>> errors(s.errors.begin(), s.errors.end());
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return errors;
}

// What a stalled run can tell about why it ended: failed connects that
// reached the limit, the most frequent way its items ended, and the files
// that would not open.
std::string StallReason(const RunReport& report) {
  std::vector<std::string> parts;
  if (report.failures_in_a_row > 0) {
    parts.push_back(std::to_string(report.failures_in_a_row) +
                    " connects in a row failed with no item finished");
  }
  const auto errors = ErrorsByCount(report.statistics);
  if (!errors.empty()) {
    std::uint64_t failed = 0;
    for (const auto& e : errors) failed += e.second;
    parts.push_back(std::to_string(errors.front().second) + " of " + std::to_string(failed) +
                    " failed items ended with " +
                    ErrorText(errors.front().first, report.tls_refusals));
  }
  for (const auto& [file, error] : report.unopened_files) {
    parts.push_back("cannot open message file '" + file + "': " + std::strerror(error));
  }
  if (parts.empty()) return "every session ended before its item was done";
  if (report.state == kFailedState) parts.front() = "no item succeeded: " + parts.front();
  std::string reason = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) reason += "; " + parts[i];
  return reason;
}

}  // namespace

std::string ErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals) {
  std::string phase(PhaseName(key.phase));
  const std::string code = std::to_string(key.code);
  switch (key.kind) {
    case OutcomeKind::kRejected:
      // An HTTP refusal is its status, whichever phase read the last byte.
      if (key.phase == Phase::kRequest || key.phase == Phase::kHeader ||
          key.phase == Phase::kResponseBody) {
        return "HTTP " + code;
      }
      return phase + " " + code;
    case OutcomeKind::kConnectFailed:
      return "connect " + code + " (" + WinSockErrorText(key.code) + ")";
    case OutcomeKind::kDnsFailed:
      return "name not resolved";
    case OutcomeKind::kTlsFailed:
      if (key.code >= kTlsCertificateRefused) {
        const auto reason = tls_refusals.find(key.code);
        return "TLS certificate refused (" +
               (reason != tls_refusals.end() ? reason->second
                                             : std::to_string(key.code - kTlsCertificateRefused)) +
               ")";
      }
      return key.code == 0 ? std::string("TLS handshake") : "TLS handshake " + code;
    case OutcomeKind::kFileUnreadable:
      return "message file not readable (" + std::string(std::strerror(key.code)) + ")";
    case OutcomeKind::kTimedOut:
      return "time-out (" + phase + ")";
    case OutcomeKind::kReset:
      return "reset (" + phase + ")";
    case OutcomeKind::kClosedEarly:
      return "closed early (" + phase + ")";
    case OutcomeKind::kStopped:
      return "stopped (" + phase + ")";
    case OutcomeKind::kFailed:
      return "failed (" + phase + ") " + code;
    case OutcomeKind::kNotOffered:
      return phase + " not offered";
    case OutcomeKind::kFinished:
      break;
  }
  return phase;
}

std::string StatusLine(const RunReport& report) {
  const StatusPanels f = Figures(report);
  return "Time " + f.TimePanel + "  Connections " + f.ConPanel + "  Items " + f.MsgPanel + "/" +
         std::to_string(report.sample.Target) + "  Items/Sec " + f.MsgSecPanel + "  KB " +
         f.KBPanel + "  KB/Sec " + f.SpeedPanel + "  Winsock Errors " + f.SockPanel + "  Refused " +
         std::to_string(report.refused_connects) + "  " + report.state;
}

std::string SummaryText(const RunReport& report, bool http) {
  const StatusPanels f = Figures(report);
  std::string text;
  // Said first: figures of a run in which items failed are read differently.
  if (report.failed > 0) {
    text += "Failed items:   " + std::to_string(report.failed) + " of " +
            std::to_string(report.sample.Finished) + " finished\n";
  }
  for (const auto& [label, value] :
       {std::pair<const char*, std::string>{"Time:           ", f.TimePanel},
        {"Connections:    ", f.ConPanel},
        {"Items/Sec:      ", f.MsgSecPanel},
        {"KB:             ", f.KBPanel},
        {"Items:          ", f.MsgPanel + " of " + std::to_string(report.sample.Target)},
        {"Succeeded:      ", std::to_string(report.succeeded)},
        {"Failed:         ", std::to_string(report.failed)},
        {"KB/Sec:         ", f.SpeedPanel},
        {"Winsock Errors: ", f.SockPanel},
        // Refusals are no socket failures; a run of nothing else still shows them.
        {"Refused connects: ", std::to_string(report.refused_connects)}}) {
    text += label + value + "\n";
  }
  for (const auto& [code, count] : report.failure_codes) {
    text += "  failed connects: " + std::to_string(count) + " x " + std::to_string(code) + " (" +
            WinSockErrorText(code) + ")\n";
  }
  if (http) {
    text += "HTTP errors:    " + std::to_string(report.http_errors) +
            " (whole responses of status 400 or above)\n";
  }
  text += PacingText(report);
  text += LatencyTable(report.statistics);
  const auto errors = ErrorsByCount(report.statistics);
  if (!errors.empty()) {
    text += "Errors:\n";
    for (const auto& [key, count] : errors) {
      text +=
          "  " + ErrorText(key, report.tls_refusals) + " \u00d7 " + std::to_string(count) + "\n";
    }
  }
  if (http && !report.statistics.http_status.empty()) {
    text += "HTTP status:\n";
    for (const auto& [code, count] : report.statistics.http_status) {
      text += "  " + (code == 0 ? std::string("none") : std::to_string(code)) + " \u00d7 " +
              std::to_string(count) + "\n";
    }
  }
  if (!report.thresholds.empty()) {
    text += "Thresholds:\n";
    for (const ThresholdResult& t : report.thresholds) text += "  " + ThresholdLine(t) + "\n";
  }
  text += "State:          " + report.state + "\n";
  if (report.state == "Stalled" || report.state == kFailedState) {
    text += "Why:            " + StallReason(report) + "\n";
  }
  return text;
}

std::string SummaryJson(const RunReport& report, bool http) {
  const StatusPanels f = Figures(report);
  const CounterSample& s = report.sample;
  json codes = json::object();
  for (const auto& [code, count] : report.failure_codes) codes[std::to_string(code)] = count;
  json files = json::object();
  for (const auto& [file, error] : report.unopened_files) files[file] = std::strerror(error);

  json latency = json::object();
  for (const auto& [name, h] : Latencies(report.statistics)) {
    json row = json::object();
    for (const auto& [key, q] : kQuantiles) row[key] = static_cast<double>(h->Percentile(q)) / 1000;
    row["max"] = static_cast<double>(h->Max()) / 1000;
    row["count"] = h->Count();
    row["histogram"] = HistogramToJson(*h);
    latency[name] = std::move(row);
  }
  json errors = json::array();
  for (const auto& [key, count] : ErrorsByCount(report.statistics)) {
    json error = {{"kind", OutcomeKindName(key.kind)},
                  {"phase", PhaseName(key.phase)},
                  {"code", key.code},
                  {"count", count}};
    if (const auto reason = report.tls_refusals.find(key.code);
        key.kind == OutcomeKind::kTlsFailed && reason != report.tls_refusals.end()) {
      error["reason"] = reason->second;
    }
    errors.push_back(std::move(error));
  }

  json out = {{"state", report.state},
              {"target", s.Target},
              {"finished", s.Finished},
              {"succeeded", report.succeeded},
              {"failed", report.failed},
              {"started", report.started},
              {"active", s.Active},
              {"socket_failures", s.SocketFailures},
              {"refused_connects", report.refused_connects},
              {"bytes", s.Bytes},
              {"elapsed_ms", report.elapsed.count()},
              {"items_per_sec", Number(f.MsgSecPanel)},
              {"kb_per_sec", Number(f.SpeedPanel)},
              {"failure_codes", std::move(codes)},
              {"unopened_files", std::move(files)},
              {"latency_ms", std::move(latency)},
              {"errors", std::move(errors)}};
  if (http) {
    out["http_errors"] = report.http_errors;
    json status = json::object();
    for (const auto& [code, count] : report.statistics.http_status) {
      status[std::to_string(code)] = count;
    }
    out["http_status"] = std::move(status);
  }
  if (report.pacing.requested_rate > 0) {
    const LatencyHistogram& late = report.statistics.late;
    out["rate_requested"] = report.pacing.requested_rate;
    out["rate_achieved"] = report.pacing.achieved_rate;
    if (report.pacing.ramped) {
      out["rate_requested_ramp"] = report.pacing.ramp_requested_rate;
      out["rate_achieved_ramp"] = report.pacing.ramp_achieved_rate;
    }
    out["late"] = {{"count", late.Count()},
                   {"p50_ms", static_cast<double>(late.Percentile(0.5)) / 1000},
                   {"p99_ms", static_cast<double>(late.Percentile(0.99)) / 1000},
                   {"max_ms", static_cast<double>(late.Max()) / 1000},
                   {"histogram", HistogramToJson(late)}};
  }
  if (!report.thresholds.empty()) {
    json thresholds = json::array();
    for (const ThresholdResult& t : report.thresholds) {
      thresholds.push_back(
          {{"name", t.name}, {"limit", t.limit}, {"value", t.value}, {"passed", t.passed}});
    }
    out["thresholds"] = std::move(thresholds);
  }
  const RunDescription& d = report.test;
  json test = {{"command", d.command}, {"server", d.server}};
  if (http) test["uri"] = d.uri;
  test["threads"] = d.threads;
  test["pause_ms"] = d.pause_ms;
  if (d.rate > 0) test["rate"] = d.rate;
  if (d.duration_ms > 0) test["duration_ms"] = d.duration_ms;
  test["started_wall"] = d.started_wall_ms;
  test["version"] = BRENNICK_VERSION;
  out["test"] = std::move(test);
  // Text that is not UTF-8 (a file name, a URI) is written escaped, not refused.
  return out.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace brennick

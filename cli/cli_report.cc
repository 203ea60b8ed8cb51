#include "cli/cli_report.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/error_words.h"
#include "engine/run_end.h"
#include "net/win_socket_error.h"

namespace brennick {
namespace {

// Hundredths, truncated: "120.56".
std::string Hundredths(std::int64_t hundredths) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%02" PRId64, hundredths / 100, hundredths % 100);
  return text;
}

std::string Milliseconds(std::int64_t micros) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%03" PRId64, micros / 1000, micros % 1000);
  return text;
}

std::string LatencyTable(const std::vector<RunSummary::PhaseLatency>& rows) {
  if (rows.empty()) return {};
  std::string text =
      "Latency (ms)          p50        p90        p99      p99.9        max      count\n";
  char line[160];
  for (const auto& [name, figures] : rows) {
    const LatencyHistogram& h = figures.histogram;
    std::snprintf(line, sizeof line, "  %-14s%11s%11s%11s%11s%11s%11" PRIu64 "\n", name.c_str(),
                  Milliseconds(h.Percentile(0.5)).c_str(), Milliseconds(h.Percentile(0.9)).c_str(),
                  Milliseconds(h.Percentile(0.99)).c_str(),
                  Milliseconds(h.Percentile(0.999)).c_str(), Milliseconds(h.Max()).c_str(),
                  h.Count());
    text += line;
  }
  return text;
}

// An open loop's rates and its late starts, or nothing for the closed loop.
std::string PacingText(const std::optional<RunSummary::Pacing>& pacing) {
  if (!pacing) return {};
  const RunSummary::Pacing& p = *pacing;
  char line[240];
  if (p.ramp_requested && p.ramp_achieved) {
    std::snprintf(line, sizeof line,
                  "Rate:           %.1f items/s requested, %.1f achieved after the ramp\n"
                  "Ramp:           %.1f items/s requested on average, %.1f achieved\n",
                  p.requested, p.achieved, *p.ramp_requested, *p.ramp_achieved);
  } else {
    std::snprintf(line, sizeof line, "Rate:           %.1f items/s requested, %.1f achieved\n",
                  p.requested, p.achieved);
  }
  std::string text = line;
  const LatencyHistogram& late = p.late.histogram;
  text += "Late starts:    " + std::to_string(late.Count());
  if (late.Count() > 0) {
    text += " (ms late: p50 " + Milliseconds(late.Percentile(0.5)) + ", p99 " +
            Milliseconds(late.Percentile(0.99)) + ", max " + Milliseconds(late.Max()) + ")";
  }
  return text + "\n";
}

// The engine's key of an error the summary names; none for a name that
// this program does not know.
std::optional<ErrorKey> KeyOf(const RunSummary::Error& e) {
  std::optional<OutcomeKind> kind;
  for (std::size_t k = 0; k < kOutcomeKindCount; ++k) {
    if (OutcomeKindName(static_cast<OutcomeKind>(k)) == e.kind) kind = static_cast<OutcomeKind>(k);
  }
  std::optional<Phase> phase;
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    if (PhaseName(static_cast<Phase>(p)) == e.phase) phase = static_cast<Phase>(p);
  }
  if (!kind || !phase) return std::nullopt;
  return ErrorKey{*kind, *phase, e.code};
}

std::string ErrorName(const RunSummary::Error& e, const std::map<int, std::string>& tls_refusals) {
  const std::optional<ErrorKey> key = KeyOf(e);
  return key ? CliErrorText(*key, tls_refusals)
             : e.kind + " (" + e.phase + ") " + std::to_string(e.code);
}

// What a stalled run can tell about why it ended: failed connects that
// reached the limit, the most frequent way its items ended, and the files
// that would not open.
std::string StallReason(const RunSummary& s, const std::map<int, std::string>& tls_refusals) {
  std::vector<std::string> parts;
  if (s.failures_in_a_row > 0) {
    parts.push_back(std::to_string(s.failures_in_a_row) +
                    " connects in a row failed with no item finished");
  }
  if (!s.errors.empty()) {
    std::uint64_t failed = 0;
    for (const RunSummary::Error& e : s.errors) failed += e.count;
    parts.push_back(std::to_string(s.errors.front().count) + " of " + std::to_string(failed) +
                    " failed items ended with " + ErrorName(s.errors.front(), tls_refusals));
  }
  if (s.dispatch_failures > 0) {
    parts.push_back("dispatch failures: " + std::to_string(s.dispatch_failures) +
                    " (no memory, fiber or thread for a client)");
  }
  for (const auto& [file, why] : s.unopened_files) {
    parts.push_back("cannot open message file '" + file + "': " + why);
  }
  if (parts.empty()) return "every session ended before its item was done";
  if (s.state == RunEndName(RunEnd::kFailed)) parts.front() = "no item succeeded: " + parts.front();
  std::string reason = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) reason += "; " + parts[i];
  return reason;
}

}  // namespace

std::string SummaryText(const RunSummary& s) {
  char rate[64];
  const auto fixed = [&rate](double value) {
    std::snprintf(rate, sizeof rate, "%.2f", value);
    return std::string(rate);
  };
  const std::int64_t succeeded = s.succeeded.value_or(0);
  const std::int64_t failed = s.failed.value_or(0);
  std::string text;
  // Said first: figures of a run in which items failed are read differently.
  if (failed > 0) {
    text += "Failed items:   " + std::to_string(failed) + " of " + std::to_string(s.finished) +
            " finished\n";
  }
  for (const auto& [label, value] :
       {std::pair<const char*, std::string>{"Time:           ", Milliseconds(s.elapsed_ms) + " s"},
        {"Connections:    ", std::to_string(s.active)},
        {"Items/s:        ", fixed(s.items_per_sec)},
        {"KB:             ", Hundredths(s.bytes / 1024 * 100 + s.bytes % 1024 * 100 / 1024)},
        {"Items:          ",
         std::to_string(s.finished) +
             (s.untargeted ? std::string() : " of " + std::to_string(s.target))},
        {"Succeeded:      ", std::to_string(succeeded)},
        {"Failed:         ", std::to_string(failed)},
        {"KB/s:           ", fixed(s.kb_per_sec)},
        {"Socket errors:  ", std::to_string(s.socket_failures)},
        // Refusals are no socket failures; a run of nothing else still shows them.
        {"Refused connects: ", std::to_string(s.refused_connects)}}) {
    text += label + value + "\n";
  }
  if (s.connections && s.connections_max && s.in_flight_max) {
    text += "Connections opened: " + std::to_string(*s.connections) + " (at most " +
            std::to_string(*s.connections_max) + " at once, " + std::to_string(*s.in_flight_max) +
            " items in flight)\n";
  }
  if (s.dispatch_failures > 0) {
    text += "Dispatch failures: " + std::to_string(s.dispatch_failures) +
            " (clients with no memory, fiber or thread to run on)\n";
  }
  for (const auto& [code, count] : s.failure_codes) {
    text += "  failed connects: " + std::to_string(count) + " x " + ConnectCodeText(code) + " " +
            WinSockErrorText(code) + "\n";
  }
  if (s.http) {
    text += "HTTP errors:    " + std::to_string(s.http->errors) +
            " (whole responses of status 400 or above)\n";
  }
  if (s.tls) {
    text += "TLS handshakes: " + std::to_string(s.tls->handshakes) + " (" +
            std::to_string(s.tls->resumed) + " resumed)\n";
  }
  text += PacingText(s.pacing);
  text += LatencyTable(s.latency);
  std::map<int, std::string> tls_refusals;
  for (const RunSummary::Error& e : s.errors) {
    if (e.reason) tls_refusals[e.code] = *e.reason;
  }
  if (!s.errors.empty()) {
    text += "Errors:\n";
    for (const RunSummary::Error& e : s.errors) {
      text += "  " + ErrorName(e, tls_refusals) + " \u00d7 " + std::to_string(e.count) + "\n";
    }
  }
  if (s.http && !s.http->status.empty()) {
    text += "HTTP status:\n";
    for (const auto& [code, count] : s.http->status) {
      text += "  " + (code == 0 ? std::string("none") : std::to_string(code)) + " \u00d7 " +
              std::to_string(count) + "\n";
    }
  }
  if (!s.thresholds.empty()) {
    text += "Thresholds:\n";
    for (const ThresholdResult& t : s.thresholds) text += "  " + ThresholdLine(t) + "\n";
  }
  text += "State:          " + s.state + "\n";
  if (s.state == RunEndName(RunEnd::kStalled) || s.state == RunEndName(RunEnd::kFailed)) {
    text += "Why:            " + StallReason(s, tls_refusals) + "\n";
  }
  return text;
}

}  // namespace brennick

#pragma once

#include <chrono>
#include <map>
#include <string>

#include "cli/thresholds.h"
#include "console/live_statistics.h"
#include "engine/engine.h"
#include "engine/run_statistics.h"

namespace brennick {

// Everything the command line reports about a run at one moment.
struct RunReport {
  std::string state;
  CounterSample sample;
  std::int32_t started = 0;
  std::chrono::milliseconds elapsed{0};
  std::map<int, std::int32_t> failure_codes;
  // Message files that would not open, each with its errno.
  std::map<std::string, int> unopened_files;
  std::int32_t http_errors = 0;
  // Refused connects: no socket failures, yet no progress either.
  std::int32_t refused_connects = 0;
  // Non-zero when the run ended after that many failed connects in a row.
  std::int32_t failures_in_a_row = 0;
  // How the items ended: latencies by phase, errors by kind, HTTP status.
  StatisticsSnapshot statistics;
  // The limits the run was checked against; empty when none was set.
  std::vector<ThresholdResult> thresholds;
  // What an open-loop run asked for and held; a zero rate: the closed loop.
  PacingFigures pacing;
  // Why server certificates were refused, by error code: the TLS library's words.
  std::map<int, std::string> tls_refusals;
};

// One error as the summary names it: "RCPT 550", "time-out (body)",
// "TLS certificate refused (hostname mismatch)".
std::string ErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals = {});

// One status line, without a line end.
std::string StatusLine(const RunReport& report);
// The seven figures and the state, one per line.
// An HTTP run also reports its error responses; a stalled run ends with a
// line that says why.
std::string SummaryText(const RunReport& report, bool http);
// One JSON object and a line end.
std::string SummaryJson(const RunReport& report, bool http);

}  // namespace brennick

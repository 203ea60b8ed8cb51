#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "cli/run_summary.h"
#include "cli/thresholds.h"
#include "engine/engine.h"
#include "front/error_text.h"
#include "front/live_statistics.h"
#include "stats/run_statistics.h"

namespace brennick {

// What was run, for the reader of a result who did not run it.
struct RunDescription {
  std::string command;  // "smtp" or "http"
  std::string server;
  std::string uri;  // HTTP only
  std::int32_t threads = 0;
  std::int32_t pause_ms = 0;
  double rate = 0;  // 0: the closed loop
  std::int64_t duration_ms = 0;
  // Unix time of the start, in milliseconds.
  std::int64_t started_wall_ms = 0;
};

// Everything the command line reports about a run at one moment.
struct RunReport {
  std::string state;
  // The figures of every round so far (infinite mode adds them up).
  CounterSample sample;
  // No count: the duration ends the run, and sample.Target is no total to show.
  bool untargeted = false;
  std::int64_t started = 0;
  // Finished items split: sample.Finished = succeeded + failed.
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::chrono::milliseconds elapsed{0};
  std::map<int, std::int64_t> failure_codes;
  // Message files that would not open, each with its errno.
  std::map<std::string, int> unopened_files;
  // HTTP items whose whole response had a status of 400 or above.
  std::int64_t http_errors = 0;
  // Refused connects: no socket failures, yet no progress either.
  std::int64_t refused_connects = 0;
  // Clients that could not be made or found no fiber or thread to run on.
  std::int64_t dispatch_failures = 0;
  // Connections open now, opened in all, the most open at once, and the
  // most items in flight at once (an HTTP/2 connection carries several).
  std::int64_t connections_open = 0;
  std::int64_t connections = 0;
  std::int64_t connections_max = 0;
  std::int64_t in_flight_max = 0;
  // The run's TLS handshakes completed, and those that resumed a session;
  // only when the run used TLS.
  std::optional<std::int64_t> tls_handshakes;
  std::int64_t tls_resumed = 0;
  RunDescription test;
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

// One status line, without a line end.
std::string StatusLine(const RunReport& report);
// The seven figures and the state, one per line.
// An HTTP run also reports its error responses; a stalled run ends with a
// line that says why.
std::string SummaryText(const RunSummary& summary);

}  // namespace brennick

#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "cli/run_monitor.h"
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

// Everything the command line reports about a run at its end.
struct RunReport {
  std::string state;
  // The figures of every round (infinite mode adds them up).
  RunSnapshot snapshot;
  // No count: the duration ends the run, and the target is no total to show.
  bool untargeted = false;
  // The run's connections are TLS ones: it reports its handshakes.
  bool tls = false;
  RunDescription test;
  // Non-zero when the run ended after that many failed connects in a row.
  std::int32_t failures_in_a_row = 0;
  // The limits the run was checked against; empty when none was set.
  std::vector<ThresholdResult> thresholds;
  // What an open-loop run asked for and held; a zero rate: the closed loop.
  PacingFigures pacing;
  // Why server certificates were refused, by error code: the TLS library's words.
  std::map<int, std::string> tls_refusals;
};

// The seven figures and the state, one per line.
// An HTTP run also reports its error responses; a stalled run ends with a
// line that says why.
std::string SummaryText(const RunSummary& summary);

}  // namespace brennick

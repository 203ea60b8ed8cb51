#pragma once

#include <chrono>
#include <map>
#include <string>

#include "console/live_statistics.h"

namespace brennick {

// Everything the command line reports about a run at one moment.
struct RunReport {
  std::string state;
  CounterSample sample;
  std::int32_t started = 0;
  std::chrono::milliseconds elapsed{0};
  std::map<int, std::int32_t> failure_codes;
};

// One status line, without a line end.
std::string StatusLine(const RunReport& report);
// The seven figures and the state, one per line.
std::string SummaryText(const RunReport& report);
// One JSON object and a line end.
std::string SummaryJson(const RunReport& report);

}  // namespace brennick

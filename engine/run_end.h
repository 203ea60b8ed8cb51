#pragma once

#include <cstdint>
#include <string_view>

namespace brennick {

// How a run stands: going on, or ended in one of four ways.
enum class RunEnd : std::uint8_t {
  kGoingOn,
  kDone,     // its items finished, or its time is over and those it started ended
  kFailed,   // its items ended, and none succeeded
  kStalled,  // no client is left before the target, or connects failed in a row
  kStopped,  // Ctrl+C, SIGTERM, or the front's own stop
};

// The state's text, as both fronts show it; empty while the run goes on.
std::string_view RunEndName(RunEnd end);

// What the end is decided from, read at one moment.
struct RunFacts {
  bool stopping = false;
  // The front's tick saw Finished reach Target.
  bool target_reached = false;
  bool clients_alive = false;
  // A --duration run's time for starting items is over.
  bool start_window_closed = false;
  bool failure_limit_reached = false;
  // Of every round so far.
  std::int64_t target = 0;
  std::int64_t succeeded = 0;
};

// The run's end from its facts: a stop first, then the target, then a run
// that can make no more progress. A run whose items all failed is no run done.
RunEnd DecideRunEnd(const RunFacts& facts);

}  // namespace brennick

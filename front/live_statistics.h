#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "plan/run_state.h"

namespace brennick {

using RunClockType = std::chrono::steady_clock;

// The seven figures and the state line of the status panel, with why a
// run ended as it did when it did not finish its items.
struct StatusPanels {
  std::string TimePanel;
  std::string ConPanel;
  std::string KBPanel;
  std::string MsgPanel;
  std::string SockPanel;
  std::string SpeedPanel;
  std::string MsgSecPanel;
  std::string StatePanel;
  std::string StateReason;
};

// The run state only the front end's own thread touches.
struct RunClock {
  bool RunDone = true;
  RunClockType::time_point RunStart{};
};

// One reading of the counters, each taken as a whole value.
// Wide enough for the command line's totals of many rounds.
struct CounterSample {
  std::int64_t Target = 0;
  std::int64_t Finished = 0;
  std::int64_t Active = 0;
  std::int64_t SocketFailures = 0;
  std::int64_t Bytes = 0;
  bool InfiniteMode = false;
};

CounterSample SampleCounters(const CounterValues& counters, bool infinite_mode);

// A decimal text truncated, never rounded, to `digits` places.
std::string FormatTruncated(long double value, int digits);

// Total minutes, seconds and milliseconds: 61 min 30 s is "61:30:000".
std::string FormatElapsed(std::chrono::milliseconds elapsed);

// The seven figures of a run `elapsed` old.
void PaintFigures(const CounterSample& sample, std::chrono::milliseconds elapsed,
                  StatusPanels& panels);

// The tick: paints the panels while a run is in progress and an item has
// finished, and ends the run once the target is reached. True when the
// SMTP run is to be started again (infinite mode).
bool TimerTimer(const CounterSample& sample, RunClock& clock, StatusPanels& panels,
                RunClockType::time_point now);

}  // namespace brennick

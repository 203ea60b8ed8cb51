#include "window/run_status.h"

namespace brennick {

void RunStatus::ClearButtonClick() {
  engine_.ResetCounters();
  clock_.RunDone = false;
}

bool RunStatus::Tick(RunClockType::time_point now) {
  return TimerTimer(SampleCounters(engine_.Counters(), engine_.InfiniteMode()), clock_, panels_,
                    now);
}

}  // namespace brennick

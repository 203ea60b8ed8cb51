#pragma once

#include "window/live_statistics.h"
#include "engine/engine.h"
#include "engine/run_front.h"

namespace brennick {

// The toolkit-free half of the status panel: the run clock, the panels and
// the reset that starts a run. The window and the command line own one.
class RunStatus : public RunFront {
 public:
  explicit RunStatus(Engine& engine) : engine_(engine) {}

  void SetState(std::string_view text) override { panels_.StatePanel = text; }
  void ClearButtonClick() override;
  void MarkRunStart() override { clock_.RunStart = engine_.Clock().Now(); }
  // No run in progress, as after start-up.
  void MarkRunDone() { clock_.RunDone = true; }

  // One tick at `now`; true when infinite mode asks for a new SMTP run.
  bool Tick(RunClockType::time_point now);

  const StatusPanels& Panels() const { return panels_; }
  const RunClock& Clock() const { return clock_; }

 private:
  Engine& engine_;
  StatusPanels panels_;
  RunClock clock_;
};

}  // namespace brennick

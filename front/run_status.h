#pragma once

#include "engine/engine.h"
#include "engine/run_front.h"
#include "front/live_statistics.h"

namespace brennick {

// The toolkit-free half of the status panel: the run clock, the panels and
// the reset that starts a run. The window and the command line own one.
class RunStatus : public RunFront {
 public:
  explicit RunStatus(Engine& engine) : engine_(engine) {}

  void SetState(std::string_view text) override { panels_.StatePanel = text; }
  // Also blanks the earlier run's figures and reason: a run whose items
  // never finish must not show them beside its own state. A new round of
  // infinite mode keeps them until its own first item finishes.
  void ClearButtonClick() override;
  // The next reset, if it comes before EndRound(), begins a new round of
  // the run on screen.
  void BeginRound() { new_round_ = true; }
  void EndRound() { new_round_ = false; }
  void MarkRunStart() override { clock_.RunStart = engine_.Clock().Now(); }
  // No run in progress, as after start-up.
  void MarkRunDone() { clock_.RunDone = true; }

  // One tick at `now`; true when infinite mode asks for a new SMTP run.
  bool Tick(RunClockType::time_point now);
  // Ends a run in progress that can make no more progress, as the command
  // line decides it: its final figures, the end's name and, for a stall,
  // why. `clients_alive` is read before this tick's counters. Not while a
  // start is still filling its clients.
  void Settle(bool clients_alive, RunClockType::time_point now);

  const StatusPanels& Panels() const { return panels_; }
  const RunClock& Clock() const { return clock_; }

 private:
  Engine& engine_;
  StatusPanels panels_;
  RunClock clock_;
  bool new_round_ = false;
};

}  // namespace brennick

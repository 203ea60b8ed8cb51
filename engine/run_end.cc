#include "engine/run_end.h"

namespace brennick {

std::string_view RunEndName(RunEnd end) {
  switch (end) {
    case RunEnd::kGoingOn:
      break;
    case RunEnd::kDone:
      return "Done";
    case RunEnd::kFailed:
      return "Failed";
    case RunEnd::kStalled:
      return "Stalled";
    case RunEnd::kStopped:
      return "Stopped";
  }
  return {};
}

RunEnd DecideRunEnd(const RunFacts& facts) {
  if (facts.stopping) return RunEnd::kStopped;
  const bool done = facts.target_reached || (!facts.clients_alive && facts.start_window_closed &&
                                             !facts.failure_limit_reached);
  if (done) return facts.target > 0 && facts.succeeded == 0 ? RunEnd::kFailed : RunEnd::kDone;
  // Connects that fail in a row would otherwise go on for ever.
  if (!facts.clients_alive || facts.failure_limit_reached) return RunEnd::kStalled;
  return RunEnd::kGoingOn;
}

}  // namespace brennick

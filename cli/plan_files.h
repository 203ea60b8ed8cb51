#pragma once

#include <optional>
#include <string>

#include "plan/run_plan.h"

namespace brennick {

// Why an SMTP plan cannot be sent, as one line, or none when it can: every
// message file with a count above 0 opens as a regular file; in folder mode
// the folder text names a folder that holds at least one file, each of
// which opens. A plan with a refused number is left to the start
// operation, which reports it at its own step.
std::optional<std::string> CheckPlanFiles(const SmtpRunPlan& plan);

}  // namespace brennick

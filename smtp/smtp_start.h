#pragma once

#include "engine/engine.h"
#include "engine/run_front.h"
#include "plan/run_plan.h"

namespace brennick {

// The SMTP start operation. A number of the plan that the window could not
// read throws EConvertError at its step; what earlier steps did stays done.
void StartSmtpRun(Engine& engine, RunFront& front, const SmtpRunPlan& plan);

}  // namespace brennick

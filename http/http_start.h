#pragma once

#include "engine/engine.h"
#include "engine/run_front.h"
#include "plan/run_plan.h"

namespace brennick {

// The HTTP start operation; a number of the plan that the window could not
// read throws EConvertError at its step.
void StartHttpRun(Engine& engine, RunFront& front, const HttpRunPlan& plan);

}  // namespace brennick

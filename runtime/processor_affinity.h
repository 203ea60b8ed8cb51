#pragma once

#include <sched.h>

namespace brennick {

// Every thread of the process on all processors of the set the program
// started with, or on the first of them only. Best effort: a refusal
// leaves the affinity as it was.
void SetProcessorAffinity(bool all_processors);

// The processors for SetProcessorAffinity out of `started`: all of them,
// or the lowest-numbered one.
cpu_set_t AffinityWithin(const cpu_set_t& started, bool all_processors);

}  // namespace brennick

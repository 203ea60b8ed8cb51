#pragma once

namespace brennick {

// Every thread of the process on all processors it may use, or on the first
// processor only. Best effort: a refusal leaves the affinity as it was.
void SetProcessorAffinity(bool all_processors);

}  // namespace brennick

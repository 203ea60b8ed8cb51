#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "cli/run_monitor.h"

namespace brennick {

// The live line of a snapshot, at most `width` bytes (0: no limit): the
// elapsed seconds, the items done of the target (`untargeted`: the items
// alone), items/s, succeeded and failed, connections open, and, when there
// are any, socket errors, refused connects and the most frequent error;
// `state` last and whole, once the run has ended. What does not fit goes,
// least telling first.
std::string LiveLine(const RunSnapshot& snapshot, bool untargeted, std::string_view state,
                     std::size_t width);

}  // namespace brennick

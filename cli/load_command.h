#pragma once

#include "cli/cli_options.h"

namespace brennick {

inline constexpr int kExitDone = 0;
inline constexpr int kExitStalled = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitOutputLost = 4;
inline constexpr int kExitStopped = 130;

class SignalWatch;

// Runs the load until Done, Stalled or a stop signal; returns the exit code.
int RunLoadCommand(const CliOptions& options, SignalWatch& signals);

}  // namespace brennick

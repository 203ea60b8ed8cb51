#pragma once

#include <cstdio>
#include <cstdlib>

namespace brennick::fuzzing {

// A broken invariant is a finding: libFuzzer keeps the input that aborts.
// Unlike assert, it stays in optimised builds.
inline void Require(bool holds, const char* invariant) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", invariant);
  std::abort();
}

}  // namespace brennick::fuzzing

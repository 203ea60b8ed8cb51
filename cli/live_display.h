#pragma once

#include <chrono>
#include <cstdio>
#include <string_view>

#include "cli/run_monitor.h"

namespace brennick {

// The live line on standard error: on a terminal one line rewritten in
// place, never wider than the terminal is now; elsewhere one line a second;
// nothing when quiet.
class LiveDisplay {
 public:
  LiveDisplay(std::FILE* out, bool quiet, bool untargeted);

  void Show(const RunSnapshot& snapshot);
  // Shows the final figures, whatever the last line showed, and ends the
  // line before the summary follows.
  void Finish(const RunSnapshot& snapshot, std::string_view state);

 private:
  // The widest line the terminal takes without wrapping; 0 elsewhere.
  std::size_t Width() const;

  std::FILE* out_;
  const bool quiet_;
  const bool untargeted_;
  const bool terminal_;
  bool shown_ = false;
  RunSnapshot::TimePoint last_{};
};

}  // namespace brennick

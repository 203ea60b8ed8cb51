#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace brennick {

// Live figures on standard error: one line rewritten in place on a terminal,
// otherwise one line a second.
class LiveDisplay {
 public:
  explicit LiveDisplay(std::FILE* out);

  void Show(const std::string& line, std::chrono::steady_clock::time_point now);
  // Shows the final figures, whatever the last line showed, and ends the
  // line before the summary follows.
  void Finish(const std::string& line);

 private:
  std::FILE* out_;
  bool terminal_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace brennick

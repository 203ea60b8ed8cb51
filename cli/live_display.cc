#include "cli/live_display.h"

#include <unistd.h>

namespace brennick {

LiveDisplay::LiveDisplay(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) == 1) {}

void LiveDisplay::Show(const std::string& line, std::chrono::steady_clock::time_point now) {
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
  } else {
    if (shown_ && now - last_ < std::chrono::seconds(1)) return;
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
  shown_ = true;
  last_ = now;
}

void LiveDisplay::Finish(const std::string& line) {
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K\n", line.c_str());
  } else {
    std::fprintf(out_, "%s\n", line.c_str());
  }
  std::fflush(out_);
  shown_ = false;
}

}  // namespace brennick

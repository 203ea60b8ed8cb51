#include "cli/live_display.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/live_line.h"

namespace brennick {
namespace {

// A terminal that tells no size.
constexpr std::size_t kDefaultColumns = 80;

}  // namespace

LiveDisplay::LiveDisplay(std::FILE* out, bool quiet, bool untargeted)
    : out_(out), quiet_(quiet), untargeted_(untargeted), terminal_(::isatty(::fileno(out)) == 1) {}

std::size_t LiveDisplay::Width() const {
  if (!terminal_) return 0;
  winsize size{};
  const std::size_t columns = ::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0
                                  ? size.ws_col
                                  : kDefaultColumns;
  // The last column is left free: a line that fills it would wrap on some terminals.
  return columns > 1 ? columns - 1 : 1;
}

void LiveDisplay::Show(const RunSnapshot& snapshot) {
  // The state is shown once the run has ended; till then it only says that it runs.
  constexpr std::string_view state;
  if (quiet_) return;
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K", LiveLine(snapshot, untargeted_, state, Width()).c_str());
  } else {
    if (shown_ && snapshot.at - last_ < std::chrono::seconds(1)) return;
    std::fprintf(out_, "%s\n", LiveLine(snapshot, untargeted_, state, 0).c_str());
  }
  std::fflush(out_);
  shown_ = true;
  last_ = snapshot.at;
}

void LiveDisplay::Finish(const RunSnapshot& snapshot, std::string_view state) {
  if (quiet_) return;
  if (terminal_) {
    std::fprintf(out_, "\r%s\x1b[K\n", LiveLine(snapshot, untargeted_, state, Width()).c_str());
  } else {
    std::fprintf(out_, "%s\n", LiveLine(snapshot, untargeted_, state, 0).c_str());
  }
  std::fflush(out_);
  shown_ = false;
}

}  // namespace brennick

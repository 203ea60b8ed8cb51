#include "cli/signal_watch.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace brennick {

SignalWatch::SignalWatch() {
  sigemptyset(&watched_);
  sigaddset(&watched_, SIGINT);
  sigaddset(&watched_, SIGTERM);
  // A dropped terminal session stops the run as SIGTERM does, its figures kept.
  sigaddset(&watched_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &watched_, &previous_);
  fd_.Reset(::signalfd(-1, &watched_, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalWatch::~SignalWatch() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool SignalWatch::Wait(std::chrono::milliseconds limit, int other_fd) {
  if (arrived_) return true;
  pollfd fds[2] = {{fd_.Get(), POLLIN, 0}, {other_fd, POLLIN, 0}};
  const int count = other_fd >= 0 ? 2 : 1;
  // Past what poll takes is for ever.
  const int ms = limit.count() < 0 ? 0
                 : limit.count() > std::numeric_limits<int>::max()
                     ? -1
                     : static_cast<int>(limit.count());
  while (::poll(fds, count, ms) < 0 && errno == EINTR) {
  }
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info{};
    if (::read(fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      arrived_ = true;
    }
  }
  return arrived_;
}

ExitOnStopSignal::ExitOnStopSignal(SignalWatch& signals, int code)
    : relay_([this, &signals, code] {
        if (!signals.Wait(std::chrono::milliseconds::max(), done_.Fd())) return;
        constexpr char kStopped[] = "brennick-cli: stopped\n";
        // Said only where it cannot wait: a standard error nobody reads keeps no stop from ending.
        pollfd err{STDERR_FILENO, POLLOUT, 0};
        if (::poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0) {
          [[maybe_unused]] const ssize_t shown =
              ::write(STDERR_FILENO, kStopped, sizeof kStopped - 1);
        }
        // Nothing of the command is kept: no buffer to flush, no destructor to run.
        std::_Exit(code);
      }) {}

ExitOnStopSignal::~ExitOnStopSignal() {
  done_.Raise();
  relay_.join();
}

}  // namespace brennick

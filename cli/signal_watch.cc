#include "cli/signal_watch.h"

#include <pthread.h>

#include <cerrno>

namespace brennick {

SignalWatch::SignalWatch() {
  sigemptyset(&watched_);
  sigaddset(&watched_, SIGINT);
  sigaddset(&watched_, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &watched_, &previous_);
}

SignalWatch::~SignalWatch() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool SignalWatch::Wait(std::chrono::milliseconds limit) {
  if (arrived_) return true;
  const auto ms = limit.count() < 0 ? 0 : limit.count();
  timespec wait{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  for (;;) {
    const int signal_number = sigtimedwait(&watched_, nullptr, &wait);
    if (signal_number > 0) {
      arrived_ = true;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

}  // namespace brennick

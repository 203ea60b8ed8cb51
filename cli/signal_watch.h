#pragma once

#include <signal.h>

#include <chrono>

#include "net/unique_fd.h"

namespace brennick {

// Ctrl+C, SIGTERM and SIGHUP, taken synchronously through a descriptor the main loop
// waits on. Construct before any other thread exists: threads inherit the
// blocked set.
class SignalWatch {
 public:
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  // Waits up to `limit` for a stop signal, or for `other_fd` to become
  // readable; true when a stop signal arrived (now or before).
  bool Wait(std::chrono::milliseconds limit, int other_fd = -1);
  bool Arrived() const { return arrived_; }

 private:
  sigset_t watched_;
  sigset_t previous_;
  UniqueFd fd_;
  bool arrived_ = false;
};

}  // namespace brennick

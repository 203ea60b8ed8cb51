#pragma once

#include <signal.h>

#include <chrono>

namespace brennick {

// Ctrl+C and SIGTERM, taken synchronously by the main loop. Construct before
// any other thread exists: threads inherit the blocked set.
class SignalWatch {
 public:
  SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch();

  // Waits up to `limit` for a stop signal; true when one arrived (now or before).
  bool Wait(std::chrono::milliseconds limit);
  bool Arrived() const { return arrived_; }

 private:
  sigset_t watched_;
  sigset_t previous_;
  bool arrived_ = false;
};

}  // namespace brennick

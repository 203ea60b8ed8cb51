#pragma once

#include <signal.h>

#include <chrono>
#include <thread>

#include "net/cancel_signal.h"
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

// While it lives, a stop signal ends the process at once with `code`, saying
// so on standard error: for the commands that write nothing until their
// end, so that a long read, or a write nobody takes (a page to a FIFO), ends
// on Ctrl+C too. Waits on `signals` from a thread of its own.
class ExitOnStopSignal {
 public:
  ExitOnStopSignal(SignalWatch& signals, int code);
  ExitOnStopSignal(const ExitOnStopSignal&) = delete;
  ExitOnStopSignal& operator=(const ExitOnStopSignal&) = delete;
  ~ExitOnStopSignal();

 private:
  CancelSignal done_;
  std::thread relay_;
};

}  // namespace brennick

#pragma once

#include <cstddef>

namespace brennick {

// The stack a client runs on, its own thread's or its fiber's. Sessions keep
// their buffers, and the run's statistics their histograms, on the heap. The
// deepest use measured (tests/runtime/fiber_stack_test.cc: SMTP with STARTTLS,
// AUTH and pipelining, SMTPS, HTTP over TLS with the chain verified, the
// system's name look-up and an AAAA look-up) is 12 KiB, to within a page;
// this is more than ten times that, for the paths not measured (the system
// resolver going to its DNS servers, a library's error paths). The pages a
// client never touches take no memory. The sanitizers' frames are many times
// larger.
#ifdef BRENNICK_SANITIZED
inline constexpr std::size_t kClientStackBytes = 4u << 20;
#else
inline constexpr std::size_t kClientStackBytes = 128u << 10;
#endif

class WorkerStorage;

// What a fiber of an event loop runs from start to end: a client's item,
// or a task of the engine's own that waits on the same loop.
class FiberTask {
 public:
  FiberTask() = default;
  FiberTask(const FiberTask&) = delete;
  FiberTask& operator=(const FiberTask&) = delete;
  virtual ~FiberTask() = default;

  // Runs, with what the fiber lends; deleted on that fiber as it returns,
  // unless it returned to move (EventLoop::MoveAsked): it then runs again,
  // on the fiber of the loop it goes on on.
  virtual void Run(WorkerStorage& storage) = 0;
  // Instead of Run, when no fiber, thread or loop could be had for the
  // task: it never runs, and is deleted right after.
  virtual void Refused() noexcept {}
};

}  // namespace brennick

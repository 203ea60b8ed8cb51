#pragma once

namespace brennick {

class WorkerStorage;

// What a fiber of an event loop runs from start to end: a client's item,
// or a task of the engine's own that waits on the same loop.
class FiberTask {
 public:
  FiberTask() = default;
  FiberTask(const FiberTask&) = delete;
  FiberTask& operator=(const FiberTask&) = delete;
  virtual ~FiberTask() = default;

  // Runs once, with what the fiber lends; deleted on that fiber as it returns.
  virtual void Run(WorkerStorage& storage) = 0;
  // Instead of Run, when no fiber, thread or loop could be had for the
  // task: it never runs, and is deleted right after.
  virtual void Refused() noexcept {}
};

}  // namespace brennick

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/clock.h"
#include "runtime/event_loop.h"
#include "runtime/thread_cache.h"

namespace brennick {

// The event loops a run's clients are spread over: one per processor used,
// each pinned to its processor, as many as the load asks for.
class ClientLoops {
 public:
  // `loops`: how many at most; 0: chosen from the load. Every loop's
  // deadlines are on `clock`. `on_thread_exit` runs on each loop's thread as
  // it ends. Fibers have stacks of `stack_bytes` (0: kClientStackBytes).
  ClientLoops(std::int32_t loops, std::shared_ptr<const Clock> clock,
              std::function<void()> on_thread_exit, std::size_t stack_bytes = 0);
  ClientLoops(const ClientLoops&) = delete;
  ClientLoops& operator=(const ClientLoops&) = delete;
  // Ends the loops once what was posted to them has run.
  ~ClientLoops();

  // `wanted` loops (unless the number was given), over the processors the
  // calling thread may use, each pinned to one of them.
  void Place(std::int32_t wanted);
  // Runs the client: on the caller's loop when the caller is a fiber of one
  // (on the caller's fiber once it ends, unless that fiber is still busy),
  // else on the loop with the fewest clients. False when no loop could be
  // had; the client is then refused (FiberTask::Refused) and released.
  bool Run(std::unique_ptr<FiberTask> client, WorkerStorage* caller);
  // Posts the task to the first loop, the one that stays when others are added.
  void PostToFirst(std::unique_ptr<FiberTask> task);
  // Sleeping clients look again at what they wait for.
  void WakeSleepers();
  // The most any loop ran behind since the last call (EventLoop::TakeLag).
  std::chrono::nanoseconds TakeLag();
  // The loop of a fiber's storage, if it is one of these.
  EventLoop* LoopOf(const WorkerStorage* storage) const;
  std::size_t Count() const;

 private:
  const std::int32_t most_;
  const std::shared_ptr<const Clock> clock_;
  const std::function<void()> on_thread_exit_;
  const std::size_t stack_bytes_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace brennick

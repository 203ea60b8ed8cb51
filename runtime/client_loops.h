#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/clock.h"
#include "runtime/event_loop.h"
#include "runtime/loop_growth.h"
#include "runtime/thread_cache.h"

namespace brennick {

// The event loops a run's clients are spread over: one per processor used,
// each pinned to its processor, as many as the load asks for. When a loop
// is saturated, half of its clients that can move try one more loop, and
// stay there if the run got faster (LoopGrowth); otherwise they go back,
// and the loop they tried stays unused until the next try.
class ClientLoops {
 public:
  // `loops`: how many at most; 0: chosen from the load, and grown while a
  // run goes on. Every loop's deadlines are on `clock`. `on_thread_exit`
  // runs on each loop's thread as it ends. Fibers have stacks of
  // `stack_bytes` (0: kClientStackBytes). `progress`: the run's items so
  // far, which growth is judged by; none: the loops never grow.
  ClientLoops(std::int32_t loops, std::shared_ptr<const Clock> clock,
              std::function<void()> on_thread_exit, std::size_t stack_bytes = 0,
              std::function<std::uint64_t()> progress = {}, const LoopGrowthRules& rules = {});
  ClientLoops(const ClientLoops&) = delete;
  ClientLoops& operator=(const ClientLoops&) = delete;
  // Ends the loops once what was posted to them has run.
  ~ClientLoops();

  // `wanted` loops (unless the number was given), over the processors the
  // calling thread may use, each pinned to one of them; with the server on
  // this host, on at most half of them (two at least), as it needs the
  // others. Growth goes up to one loop per processor, or half of them for
  // such a server.
  void Place(std::int32_t wanted, bool server_here = false);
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
  // From now on the loops never grow, and the progress is not read again.
  void StopGrowing();

 private:
  // From a loop's thread (LoopMoves); neither waits for the lock, which
  // ~ClientLoops holds while the loops end.
  bool Move(EventLoop& from, std::unique_ptr<FiberTask>& client);
  void Judged(EventLoop& loop, bool saturated, int clients);
  // One more loop, on the next processor; none when it cannot be made.
  EventLoop* AddLoop();
  // The loop clients try, made or taken from where a try left it.
  EventLoop* TrialLoop();

  const std::int32_t most_;
  const std::shared_ptr<const Clock> clock_;
  const std::function<void()> on_thread_exit_;
  const std::size_t stack_bytes_;
  const std::function<std::uint64_t()> progress_;
  const LoopGrowthRules rules_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<int> cpus_;       // lock_: the processors the loops are pinned to, in turn
  std::size_t most_grown_ = 1;  // lock_: the loops growth may reach
  // lock_, all of them:
  LoopGrowth judge_;
  bool growing_ = true;
  EventLoop* grown_from_ = nullptr;  // the saturated loop of the try going on
  EventLoop* tried_ = nullptr;       // the loop its clients went to, once one did
  EventLoop* spare_ = nullptr;       // a tried loop given up on: no client is placed there
  EventLoop* back_to_ = nullptr;     // where the spare's clients go back to
};

}  // namespace brennick

#pragma once

#include <sys/epoll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/cancel_signal.h"
#include "net/clock.h"
#include "net/socket_waiter.h"
#include "net/unique_fd.h"
#include "runtime/fiber.h"
#include "runtime/fiber_task.h"
#include "runtime/thread_cache.h"

namespace brennick {

class EventLoop;

// How a loop tells its load, and hands over the clients it was asked to move.
struct LoopMoves {
  // Takes a client that leaves `from` (see EventLoop::MoveAsked) and posts
  // it to another loop: false when none takes it; it goes on where it was.
  std::function<bool(EventLoop& from, std::unique_ptr<FiberTask>& client)> mover;  // none: never
  // At the end of each span, on the loop's thread: whether its thread was
  // busy on its processor for at least `saturated_permille` thousandths of
  // the span, and how many clients it runs.
  std::function<void(EventLoop& loop, bool saturated, int clients)> judged;
  std::int32_t saturated_permille = 1000;
  std::chrono::milliseconds span{50};
};

// One thread running many clients, each on a fiber of its own: a client's
// waits suspend its fiber, and one epoll call wakes whichever fibers can go
// on. A client still runs its steps in order, alone, from start to end, and
// is deleted on its fiber when its body returns. Its deadlines are on its
// clock: on one that moves only when told to, a loop with nothing to do
// moves it to the next deadline instead of waiting.
class EventLoop final : public SocketWaiter {
 public:
  using Time = Clock::TimePoint;
  using Moves = LoopMoves;

  // None: the steady clock. `on_thread_exit` runs on the loop's thread as
  // it ends. Each fiber has a stack of `stack_bytes` (0: kClientStackBytes).
  explicit EventLoop(std::shared_ptr<const Clock> clock = nullptr,
                     std::function<void()> on_thread_exit = {}, std::size_t stack_bytes = 0,
                     Moves moves = {});
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  // Runs what was posted to its end, then ends the thread.
  ~EventLoop() override;

  // From any thread: the task runs on a fiber of this loop, or is refused
  // (FiberTask::Refused) when no fiber can be had for it.
  void Post(std::unique_ptr<FiberTask> task);
  // As Post, but false when the task cannot be taken, which is then left
  // with the caller, never refused.
  bool TryPost(std::unique_ptr<FiberTask>& task);
  // From a fiber of this loop: the task runs as soon as this one ends, on
  // the same fiber, or on another as soon as this one waits.
  void RunNext(std::unique_ptr<FiberTask> task);

  // From a fiber of this loop: suspends it until fd is ready, the time-out
  // passes or `cancel` is raised; a descriptor epoll will not watch fails
  // the wait (kFailed, errno saying why) rather than hold up the loop's
  // other fibers. Elsewhere: waits with poll.
  WaitOutcome WaitFor(int fd, short events, std::int32_t timeout_ms, const CancelSignal* cancel,
                      short* revents) override;
  const Clock& WaitClock() const override { return *clock_; }
  // From a fiber of this loop: its watch of fd ends with fd.
  void Forget(int fd) override;
  // From a fiber of this loop: suspends it until `done()` or `deadline`,
  // looking at done() again on each WakeSleepers or raise of `cancel`.
  void SleepUntil(Time deadline, const std::function<bool()>& done, const CancelSignal* cancel);
  // From any thread: the sleeping fibers look again at what they wait for.
  void WakeSleepers();

  // Keeps the loop's thread on this processor; best effort.
  void PinTo(int cpu);
  // Clients posted or running here, for placing new ones.
  int Clients() const { return clients_.load(std::memory_order_relaxed); }
  // From a fiber of this loop, at a point where its client holds nothing of
  // the loop's (no wait in progress, no loop buffer): true when the client
  // is to go on on another loop. It then returns from FiberTask::Run, which
  // runs again there, or here when no other loop takes it.
  bool MoveAsked() {
    if (!MoveWanted() || current_ == nullptr) return false;
    return TakeMove();
  }
  // From a fiber of this loop: whether MoveAsked may say true; asks nothing.
  bool MoveWanted() const { return move_quota_.load(std::memory_order_relaxed) > 0; }
  // From any thread: the next `clients` to reach a point where they may
  // move are asked to (0: none from now on).
  void AskToMove(int clients) { move_quota_.store(clients, std::memory_order_relaxed); }
  // True on a fiber of this loop.
  bool OnLoop() const { return std::this_thread::get_id() == thread_.get_id(); }

  // From any thread: the most this loop ran behind since the last call, on
  // its clock: how long after a waiting fiber's deadline it woke the fiber,
  // or after a client was posted it took it.
  std::chrono::nanoseconds TakeLag();
  // From a fiber of this loop: the most stack any of its fibers has used.
  std::size_t DeepestStackUse() const;

  // From a fiber of this loop: a buffer of at least `bytes` that every fiber
  // of the loop uses, so what a fiber keeps in it is lost at its next wait.
  // Reads go there: one buffer of the loop's, not one of each connection's.
  // A buffer handed out stays for the loop's life: a fiber may be holding
  // it, still to be filled, when another asks for a larger one.
  char* SharedBuffer(std::size_t bytes);

 private:
  struct Fiber;
  struct Watched {
    const CancelSignal* signal;
    bool edge_seen;
  };

  void Main();
  static void FiberMain(void* fiber);
  bool TakeMove();
  // Hands a client that asked to move to the mover; false when it stays.
  bool MoveOut(Fiber& fiber);
  // At the end of each span: how busy the loop was.
  void JudgeLoad();
  // Runs the fiber until it waits or its client ends.
  void Resume(Fiber& fiber);
  // From the running fiber: back to the loop until resumed.
  void Suspend(Fiber& fiber);
  // The fiber's wait is over with `outcome`; it runs in this round.
  void Wake(Fiber& fiber, WaitOutcome outcome, short revents);
  // Last in this round's queue.
  void MakeReady(Fiber& fiber);
  // Gives the fiber whose client ended the next client queued here, or
  // parks it until it gets one; false when the loop ends instead.
  bool TakeNext(Fiber& fiber);
  // The running fiber of this loop; none off the loop or between fibers.
  Fiber* Running() const { return OnLoop() ? current_ : nullptr; }
  void StartQueued();
  void TakePosted();
  // The wait of a fiber whose descriptor epoll would not take.
  static WaitOutcome RefusedWait(int fd, short events, const CancelSignal* cancel, short* revents);
  // The loop got to something due at `due` only at `now`.
  void NoteLag(Time due, Time now);
  void Poll(bool block);
  void ExpireTimers();
  void CancelRaised(const CancelSignal* signal);
  // True once `signal` is known raised; watches it from the first ask.
  bool Cancelled(const CancelSignal* signal);
  void WakeAllSleepers();
  void Signal();
  // The deadline the next poll waits for when there is nothing to run;
  // none: until something happens.
  std::optional<Time> NextDeadline() const;
  // epoll's wait with that time-out (none: for ever); the number of events, or -1.
  int Wait(epoll_event* events, int capacity, std::optional<std::chrono::nanoseconds> timeout);
  // The deadlines of the waiting fibers, soonest first (a binary heap).
  void AddTimer(Fiber& fiber, Time deadline);
  void RemoveTimer(Fiber& fiber);
  void SiftUp(std::size_t at);
  void SiftDown(std::size_t at);
  void Place(std::size_t at, Fiber* fiber);

  const std::shared_ptr<const Clock> clock_;
  const std::function<void()> on_thread_exit_;
  const std::size_t stack_bytes_;
  UniqueFd epoll_;
  UniqueFd wake_;  // eventfd: posted clients, sleepers to wake, the end

  std::mutex post_lock_;
  std::vector<std::unique_ptr<FiberTask>> posted_;
  bool signalled_ = false;  // post_lock_: wake_ written since the loop last read it
  Time first_posted_{};     // post_lock_: when the oldest of posted_ came
  std::atomic<std::int64_t> lag_ns_{0};
  std::atomic<bool> wake_sleepers_{false};
  std::atomic<bool> closing_{false};
  std::atomic<int> clients_{0};
  const Moves moves_;

  // The loop thread's own from here on.
  FiberContext* main_context_ = nullptr;
  Fiber* current_ = nullptr;
  std::vector<std::unique_ptr<Fiber>> fibers_;
  std::vector<Fiber*> idle_;
  // The fibers to run in this round, first to last, linked through each.
  Fiber* ready_head_ = nullptr;
  Fiber* ready_tail_ = nullptr;
  std::deque<std::unique_ptr<FiberTask>> queued_;
  std::vector<Fiber*> sleepers_;
  std::vector<Watched> watched_;
  std::vector<Fiber*> timers_;
  std::vector<std::unique_ptr<char[]>> shared_buffers_;  // the largest last
  std::size_t shared_buffer_bytes_ = 0;
  int running_ = 0;                 // fibers with a client
  std::atomic<int> move_quota_{0};  // clients still to be asked to move
  std::chrono::steady_clock::time_point span_start_{};
  std::chrono::nanoseconds span_cpu_{0};  // the thread's processor time at span_start_
  // False once the kernel turned down a wait with a time-out in nanoseconds.
  bool precise_timeouts_ = true;

  std::mutex pin_lock_;
  pid_t tid_ = 0;       // pin_lock_
  int cpu_ = -1;        // pin_lock_
  std::thread thread_;  // last: starts once everything above is made
};

}  // namespace brennick

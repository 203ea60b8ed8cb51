#include "runtime/event_loop.h"

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "runtime/client_thread_setup.h"

namespace brennick {
namespace {

constexpr int kEventsPerPoll = 256;
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
constexpr std::uint64_t kCancelTag = 0xfffffffeu;
constexpr std::size_t kNoTimer = ~std::size_t{0};

// Room for `count` in `list`, grown as push_back would grow it.
template <typename List>
void MakeRoom(List& list, std::size_t count) {
  if (list.capacity() < count) list.reserve(std::max(count, 2 * list.capacity()));
}

std::uint32_t EpollEvents(short events) {
  std::uint32_t wanted = 0;
  if ((events & POLLIN) != 0) wanted |= EPOLLIN;
  if ((events & POLLOUT) != 0) wanted |= EPOLLOUT;
  return wanted;
}

std::chrono::nanoseconds ThreadCpuTime() {
  timespec now{};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return {};
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

void Pin(pid_t tid, int cpu) {
  if (tid == 0 || cpu < 0) return;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  CPU_SET(cpu, &mask);
  ::sched_setaffinity(tid, sizeof mask, &mask);
}

}  // namespace

struct EventLoop::Fiber : WorkerStorage {
  Fiber(EventLoop& owner, std::uint32_t number)
      : WorkerStorage(&owner),
        loop(owner),
        index(number),
        context(owner.stack_bytes_, &EventLoop::FiberMain, this) {}
  EventLoop& loop;
  const std::uint32_t index;
  FiberContext context;
  std::unique_ptr<FiberTask> client;
  // The number of the current wait, moved on when it ends, so that a late
  // event or deadline of an earlier wait is told apart.
  std::uint32_t wait = 0;
  bool waiting = false;
  bool sleeping = false;
  bool exit = false;
  bool moving = false;  // its client returned to go on on another loop
  const CancelSignal* cancel = nullptr;
  // The descriptor this fiber watches and for what: kept from wait to wait,
  // so that a connection waited on again and again is registered once.
  int armed_fd = -1;
  std::uint32_t armed_events = 0;
  int wait_fd = -1;  // the descriptor of the current wait, if any
  WaitOutcome outcome = WaitOutcome::kReady;
  short revents = 0;
  Time deadline{};
  std::size_t timer = kNoTimer;  // position in the deadline heap
  Fiber* next_ready = nullptr;   // behind it in the loop's ready queue
};

EventLoop::EventLoop(std::shared_ptr<const Clock> clock, std::function<void()> on_thread_exit,
                     std::size_t stack_bytes, Moves moves)
    : clock_(clock != nullptr ? std::move(clock) : std::make_shared<SteadyClock>()),
      on_thread_exit_(std::move(on_thread_exit)),
      stack_bytes_(stack_bytes > 0 ? stack_bytes : kClientStackBytes),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      moves_(std::move(moves)) {
  if (!epoll_.Valid() || !wake_.Valid()) throw std::bad_alloc();
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, wake_.Get(), &event) != 0) throw std::bad_alloc();
  thread_ = std::thread([this] { Main(); });
}

EventLoop::~EventLoop() {
  closing_ = true;
  Signal();
  thread_.join();
}

char* EventLoop::SharedBuffer(std::size_t bytes) {
  if (shared_buffer_bytes_ < bytes) {
    // Left as the system gives it: only the pages written take memory.
    shared_buffers_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    shared_buffer_bytes_ = bytes;
  }
  return shared_buffers_.back().get();
}

void EventLoop::Post(std::unique_ptr<FiberTask> client) {
  if (!TryPost(client)) client->Refused();
}

bool EventLoop::TryPost(std::unique_ptr<FiberTask>& client) {
  clients_.fetch_add(1, std::memory_order_relaxed);
  try {
    std::lock_guard lock(post_lock_);
    if (posted_.empty()) first_posted_ = clock_->Now();
    posted_.push_back(std::move(client));
  } catch (const std::bad_alloc&) {
    clients_.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  Signal();
  return true;
}

void EventLoop::RunNext(std::unique_ptr<FiberTask> client) {
  clients_.fetch_add(1, std::memory_order_relaxed);
  try {
    queued_.push_back(std::move(client));
  } catch (const std::bad_alloc&) {
    clients_.fetch_sub(1, std::memory_order_relaxed);
    client->Refused();
  }
}

void EventLoop::Signal() {
  {
    std::lock_guard lock(post_lock_);
    if (signalled_) return;
    signalled_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
}

void EventLoop::WakeSleepers() {
  if (OnLoop()) {
    WakeAllSleepers();
    return;
  }
  wake_sleepers_ = true;
  Signal();
}

void EventLoop::PinTo(int cpu) {
  std::lock_guard lock(pin_lock_);
  cpu_ = cpu;
  Pin(tid_, cpu_);
}

void EventLoop::Main() {
  PrepareClientThread();
  {
    std::lock_guard lock(pin_lock_);
    tid_ = ::gettid();
    Pin(tid_, cpu_);
  }
  FiberContext own;
  main_context_ = &own;
  span_start_ = std::chrono::steady_clock::now();
  span_cpu_ = ThreadCpuTime();
  for (;;) {
    TakePosted();
    StartQueued();
    while (ready_head_ != nullptr) {
      Fiber* fiber = ready_head_;
      ready_head_ = fiber->next_ready;
      fiber->next_ready = nullptr;
      if (ready_head_ == nullptr) ready_tail_ = nullptr;
      Resume(*fiber);
      StartQueued();
    }
    if (closing_ && running_ == 0 && queued_.empty()) {
      std::lock_guard lock(post_lock_);
      if (posted_.empty()) break;
    }
    Poll(true);
    ExpireTimers();
    JudgeLoad();
  }
  for (Fiber* fiber : idle_) {
    fiber->exit = true;
    Resume(*fiber);
  }
  idle_.clear();
  fibers_.clear();
  main_context_ = nullptr;
  if (on_thread_exit_) on_thread_exit_();
}

void EventLoop::FiberMain(void* arg) {
  auto& fiber = *static_cast<Fiber*>(arg);
  EventLoop& loop = fiber.loop;
  while (fiber.client) {
    try {
      fiber.client->Run(fiber);
    } catch (...) {
      // What a task lets escape ends that task alone: no handler lies
      // beyond this frame, and the loop's other fibers go on. A client
      // catches its own, and fails its item with them.
    }
    if (fiber.moving && !loop.MoveOut(fiber)) continue;  // no loop took it: it goes on here
    fiber.client.reset();  // the client is deleted on its own fiber, as it ends
    // Its descriptors are closed: the next client's may reuse the number,
    // which epoll no longer holds.
    fiber.armed_fd = -1;
    loop.clients_.fetch_sub(1, std::memory_order_relaxed);
    if (!loop.TakeNext(fiber)) break;
  }
  fiber.context.ExitTo(*loop.main_context_);
}

bool EventLoop::TakeMove() {
  int left = move_quota_.load(std::memory_order_relaxed);
  while (left > 0 &&
         !move_quota_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  if (left <= 0) return false;
  current_->moving = true;
  return true;
}

bool EventLoop::MoveOut(Fiber& fiber) {
  fiber.moving = false;
  // Its descriptors stay open: this loop must stop watching them.
  if (fiber.armed_fd >= 0) {
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fiber.armed_fd, nullptr);
    fiber.armed_fd = -1;
  }
  if (!moves_.mover || !moves_.mover(*this, fiber.client)) return false;
  // It counts there now; the loop takes its next client, as when one ends.
  return true;
}

void EventLoop::JudgeLoad() {
  if (!moves_.judged) return;
  const auto now = std::chrono::steady_clock::now();
  const auto spent = now - span_start_;
  if (spent < moves_.span) return;
  const std::chrono::nanoseconds cpu = ThreadCpuTime();
  const auto busy =
      static_cast<std::int32_t>(1000 * (cpu - span_cpu_) / std::max(spent, decltype(spent){1}));
  span_start_ = now;
  span_cpu_ = cpu;
  moves_.judged(*this, busy >= moves_.saturated_permille, running_);
}

bool EventLoop::TakeNext(Fiber& fiber) {
  if (!queued_.empty()) {
    fiber.client = std::move(queued_.front());
    queued_.pop_front();
    return true;
  }
  running_ -= 1;
  idle_.push_back(&fiber);
  Suspend(fiber);
  return !fiber.exit;
}

void EventLoop::TakePosted() {
  std::vector<std::unique_ptr<FiberTask>> taken;
  Time posted{};
  {
    std::lock_guard lock(post_lock_);
    if (posted_.empty()) return;
    taken.swap(posted_);
    posted = first_posted_;
  }
  NoteLag(posted, clock_->Now());
  for (auto& client : taken) {
    try {
      queued_.push_back(std::move(client));
    } catch (const std::bad_alloc&) {
      clients_.fetch_sub(1, std::memory_order_relaxed);
      client->Refused();
    }
  }
}

void EventLoop::StartQueued() {
  while (!queued_.empty()) {
    Fiber* fiber = nullptr;
    if (!idle_.empty()) {
      fiber = idle_.back();
      idle_.pop_back();
    } else {
      try {
        // Every list a fiber can be in has room for it from now on: the
        // loop's own bookkeeping never asks for memory, which may run out.
        const std::size_t count = fibers_.size() + 1;
        MakeRoom(fibers_, count);
        MakeRoom(idle_, count);
        MakeRoom(sleepers_, count);
        MakeRoom(timers_, count);
        fibers_.push_back(
            std::make_unique<Fiber>(*this, static_cast<std::uint32_t>(fibers_.size())));
        fiber = fibers_.back().get();
      } catch (...) {
        // No stack or fiber to be had: the client is refused, which its
        // owner counts, and goes.
        const std::unique_ptr<FiberTask> refused = std::move(queued_.front());
        queued_.pop_front();
        clients_.fetch_sub(1, std::memory_order_relaxed);
        refused->Refused();
        continue;
      }
    }
    fiber->client = std::move(queued_.front());
    queued_.pop_front();
    running_ += 1;
    MakeReady(*fiber);
  }
}

void EventLoop::MakeReady(Fiber& fiber) {
  if (ready_tail_ != nullptr) {
    ready_tail_->next_ready = &fiber;
  } else {
    ready_head_ = &fiber;
  }
  ready_tail_ = &fiber;
}

void EventLoop::Resume(Fiber& fiber) {
  current_ = &fiber;
  main_context_->SwitchTo(fiber.context);
  current_ = nullptr;
}

void EventLoop::Suspend(Fiber& fiber) { fiber.context.SwitchTo(*main_context_); }

void EventLoop::Wake(Fiber& fiber, WaitOutcome outcome, short revents) {
  if (!fiber.waiting) return;
  fiber.waiting = false;
  fiber.wait += 1;
  fiber.outcome = outcome;
  fiber.revents = revents;
  RemoveTimer(fiber);
  if (fiber.sleeping) {
    fiber.sleeping = false;
    const auto at = std::find(sleepers_.begin(), sleepers_.end(), &fiber);
    if (at != sleepers_.end()) {
      *at = sleepers_.back();
      sleepers_.pop_back();
    }
  }
  MakeReady(fiber);
}

WaitOutcome EventLoop::WaitFor(int fd, short events, std::int32_t timeout_ms,
                               const CancelSignal* cancel, short* revents) {
  Fiber* fiber = Running();
  if (fiber == nullptr || fd < 0) return WaitForSocket(fd, events, timeout_ms, cancel, revents);
  if (cancel != nullptr && Cancelled(cancel)) return WaitOutcome::kCancelled;
  const std::uint32_t wanted = EpollEvents(events);
  // The watch stays between waits (level-triggered): a wait for what is
  // watched already needs no call. An event of a watch the fiber is not
  // waiting on, an earlier descriptor's too, ends that watch (see Poll).
  if (fiber->armed_fd != fd || fiber->armed_events != wanted) {
    epoll_event event{};
    event.events = wanted;
    event.data.u64 = (std::uint64_t{fiber->index} << 32) | static_cast<std::uint32_t>(fd);
    int op = fiber->armed_fd == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    if (::epoll_ctl(epoll_.Get(), op, fd, &event) != 0) {
      op = errno == ENOENT ? EPOLL_CTL_ADD : errno == EEXIST ? EPOLL_CTL_MOD : -1;
      if (op < 0 || ::epoll_ctl(epoll_.Get(), op, fd, &event) != 0) {
        fiber->armed_fd = -1;
        return RefusedWait(fd, events, cancel, revents);
      }
    }
    fiber->armed_fd = fd;
    fiber->armed_events = wanted;
  }
  fiber->wait_fd = fd;
  fiber->waiting = true;
  fiber->cancel = cancel;
  AddTimer(*fiber,
           clock_->Now() + std::chrono::milliseconds(std::max<std::int32_t>(timeout_ms, 0)));
  Suspend(*fiber);
  fiber->wait_fd = -1;
  if (revents != nullptr) *revents = fiber->revents;
  return fiber->outcome;
}

void EventLoop::Forget(int fd) {
  Fiber* fiber = Running();
  // A closed descriptor leaves epoll's set by itself.
  if (fiber != nullptr && fiber->armed_fd == fd) fiber->armed_fd = -1;
}

WaitOutcome EventLoop::RefusedWait(int fd, short events, const CancelSignal* cancel,
                                   short* revents) {
  const int error = errno;
  // A plain file: never waits, and poll says at once that it is ready.
  if (error == EPERM) return WaitForSocket(fd, events, 0, cancel, revents);
  // Anything else (no memory for the watch, the watches' limit, a
  // descriptor epoll cannot hold) would have this fiber wait on the loop's
  // thread, every other fiber with it: the wait fails instead. The limit of
  // watches is, to the caller, no memory.
  errno = error == ENOSPC ? ENOMEM : error;
  return WaitOutcome::kFailed;
}

void EventLoop::SleepUntil(Time deadline, const std::function<bool()>& done,
                           const CancelSignal* cancel) {
  Fiber* fiber = Running();
  if (fiber == nullptr) return;
  if (cancel != nullptr) Cancelled(cancel);  // watched from now on
  while (!done() && clock_->Now() < deadline) {
    fiber->waiting = true;
    fiber->sleeping = true;
    fiber->cancel = cancel;
    sleepers_.push_back(fiber);
    AddTimer(*fiber, deadline);
    Suspend(*fiber);
  }
}

void EventLoop::WakeAllSleepers() {
  // In the order they began; a fiber no longer sleeping leaves sleepers_ alone.
  for (Fiber* fiber : sleepers_) {
    fiber->sleeping = false;
    Wake(*fiber, WaitOutcome::kReady, 0);
  }
  sleepers_.clear();
}

bool EventLoop::Cancelled(const CancelSignal* signal) {
  for (const Watched& watched : watched_) {
    if (watched.signal == signal) return watched.edge_seen && signal->Raised();
  }
  if (signal->Fd() < 0) return false;
  // Edge-triggered: a raised signal stays readable, and must wake only once.
  epoll_event event{};
  event.events = EPOLLIN | EPOLLET;
  event.data.u64 = (kCancelTag << 32) | watched_.size();
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, signal->Fd(), &event) != 0) {
    return signal->Raised();
  }
  watched_.push_back({signal, false});
  return signal->Raised();
}

void EventLoop::CancelRaised(const CancelSignal* signal) {
  for (auto& fiber : fibers_) {
    if (fiber->waiting && fiber->cancel == signal) Wake(*fiber, WaitOutcome::kCancelled, 0);
  }
}

void EventLoop::Poll(bool block) {
  epoll_event events[kEventsPerPoll];
  const bool idle = block && ready_head_ == nullptr && queued_.empty();
  const std::optional<Time> deadline = idle ? NextDeadline() : std::nullopt;
  std::optional<std::chrono::nanoseconds> timeout = std::chrono::nanoseconds::zero();
  if (idle) timeout = deadline ? std::optional(clock_->BlockingTime(*deadline)) : std::nullopt;
  const int count = Wait(events, kEventsPerPoll, timeout);
  // Nothing came before the deadline: a clock that moves only when told to
  // is moved there, as real time would have moved.
  if (count == 0 && deadline) clock_->SkipTo(*deadline);
  for (int i = 0; i < count; ++i) {
    const std::uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t ignored = ::read(wake_.Get(), &value, sizeof value);
      {
        std::lock_guard lock(post_lock_);
        signalled_ = false;
      }
      TakePosted();
      if (wake_sleepers_.exchange(false)) WakeAllSleepers();
      continue;
    }
    const auto high = static_cast<std::uint32_t>(tag >> 32);
    const auto low = static_cast<std::uint32_t>(tag);
    if (high == kCancelTag) {
      if (low < watched_.size()) {
        watched_[low].edge_seen = true;
        CancelRaised(watched_[low].signal);
      }
      continue;
    }
    if (high >= fibers_.size()) continue;
    Fiber& fiber = *fibers_[high];
    const int fd = static_cast<int>(low);
    if (fiber.waiting && !fiber.sleeping && fiber.wait_fd == fd) {
      Wake(fiber, WaitOutcome::kReady, static_cast<short>(events[i].events & 0xffff));
    } else {
      // Ready while nobody waits for it: the watch would report it at every
      // poll until then. The number is still the watched descriptor's, or
      // no event would have come.
      ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
      if (fiber.armed_fd == fd) fiber.armed_fd = -1;
    }
  }
}

std::optional<EventLoop::Time> EventLoop::NextDeadline() const {
  // The latest time there is stands for none: a clock skipped to it would stay there.
  if (timers_.empty() || timers_.front()->deadline == Time::max()) return std::nullopt;
  return timers_.front()->deadline;
}

int EventLoop::Wait(epoll_event* events, int capacity,
                    std::optional<std::chrono::nanoseconds> timeout) {
  if (precise_timeouts_) {
    // A paced run's starts are due every few tens of microseconds: a
    // timeout in whole milliseconds would start them in bursts, late.
    timespec span{};
    if (timeout) {
      const auto seconds = std::chrono::floor<std::chrono::seconds>(*timeout);
      span.tv_sec = static_cast<time_t>(seconds.count());
      span.tv_nsec = static_cast<long>((*timeout - seconds).count());
    }
    const int count =
        ::epoll_pwait2(epoll_.Get(), events, capacity, timeout ? &span : nullptr, nullptr);
    if (count >= 0 || errno != ENOSYS) return count;
    precise_timeouts_ = false;
  }
  int ms = -1;
  if (timeout) {
    ms = static_cast<int>(std::clamp<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(*timeout).count(), 0, 1 << 30));
  }
  return ::epoll_wait(epoll_.Get(), events, capacity, ms);
}

void EventLoop::ExpireTimers() {
  if (timers_.empty()) return;
  const Time now = clock_->Now();
  // The soonest deadline is the one the loop is latest for.
  if (timers_.front()->deadline <= now) NoteLag(timers_.front()->deadline, now);
  while (!timers_.empty() && timers_.front()->deadline <= now) {
    Wake(*timers_.front(), WaitOutcome::kTimedOut, 0);
  }
}

void EventLoop::NoteLag(Time due, Time now) {
  if (now <= due) return;
  const std::int64_t late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - due).count();
  std::int64_t most = lag_ns_.load(std::memory_order_relaxed);
  while (late > most && !lag_ns_.compare_exchange_weak(most, late, std::memory_order_relaxed)) {
  }
}

std::chrono::nanoseconds EventLoop::TakeLag() {
  return std::chrono::nanoseconds(lag_ns_.exchange(0, std::memory_order_relaxed));
}

std::size_t EventLoop::DeepestStackUse() const {
  std::size_t deepest = 0;
  for (const auto& fiber : fibers_) deepest = std::max(deepest, fiber->context.DeepestStackUse());
  return deepest;
}

void EventLoop::AddTimer(Fiber& fiber, Time deadline) {
  fiber.deadline = deadline;
  timers_.push_back(&fiber);
  fiber.timer = timers_.size() - 1;
  SiftUp(fiber.timer);
}

void EventLoop::RemoveTimer(Fiber& fiber) {
  const std::size_t at = fiber.timer;
  if (at == kNoTimer) return;
  fiber.timer = kNoTimer;
  Fiber* last = timers_.back();
  timers_.pop_back();
  if (at == timers_.size()) return;
  Place(at, last);
  SiftUp(at);
  SiftDown(last->timer);
}

void EventLoop::Place(std::size_t at, Fiber* fiber) {
  timers_[at] = fiber;
  fiber->timer = at;
}

void EventLoop::SiftUp(std::size_t at) {
  Fiber* moving = timers_[at];
  while (at > 0) {
    const std::size_t parent = (at - 1) / 2;
    if (timers_[parent]->deadline <= moving->deadline) break;
    Place(at, timers_[parent]);
    at = parent;
  }
  Place(at, moving);
}

void EventLoop::SiftDown(std::size_t at) {
  Fiber* moving = timers_[at];
  const std::size_t size = timers_.size();
  for (;;) {
    std::size_t child = 2 * at + 1;
    if (child >= size) break;
    if (child + 1 < size && timers_[child + 1]->deadline < timers_[child]->deadline) ++child;
    if (moving->deadline <= timers_[child]->deadline) break;
    Place(at, timers_[child]);
    at = child;
  }
  Place(at, moving);
}

}  // namespace brennick

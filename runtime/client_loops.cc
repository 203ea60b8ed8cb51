#include "runtime/client_loops.h"

#include <sched.h>

#include <algorithm>
#include <exception>

namespace brennick {
namespace {

std::vector<int> AllowedCpus() {
  std::vector<int> cpus;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
    }
  }
  return cpus;
}

}  // namespace

ClientLoops::ClientLoops(std::int32_t loops, std::shared_ptr<const Clock> clock,
                         std::function<void()> on_thread_exit, std::size_t stack_bytes)
    : most_(loops),
      clock_(std::move(clock)),
      on_thread_exit_(std::move(on_thread_exit)),
      stack_bytes_(stack_bytes) {}

ClientLoops::~ClientLoops() {
  std::lock_guard lock(lock_);
  loops_.clear();
}

void ClientLoops::Place(std::int32_t wanted) {
  const std::vector<int> cpus = AllowedCpus();
  const auto available = static_cast<std::int32_t>(std::max<std::size_t>(cpus.size(), 1));
  if (most_ > 0) wanted = most_;
  wanted = std::clamp(wanted, 1, most_ > 0 ? most_ : available);
  std::lock_guard lock(lock_);
  try {
    while (static_cast<std::int32_t>(loops_.size()) < wanted) {
      loops_.push_back(std::make_unique<EventLoop>(clock_, on_thread_exit_, stack_bytes_));
    }
  } catch (const std::exception&) {
    // No memory, descriptor or thread for one more (std::bad_alloc,
    // std::system_error): the run goes on with the loops it has.
  }
  // Existing loops follow the processors allowed now (the affinity may have
  // changed since they were made).
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    loops_[i]->PinTo(cpus.empty() ? -1 : cpus[i % cpus.size()]);
  }
}

bool ClientLoops::Run(std::unique_ptr<FiberTask> client, WorkerStorage* caller) {
  if (EventLoop* own = LoopOf(caller)) {
    // A successor replaces its predecessor where it ran: no thread is woken.
    own->RunNext(std::move(client));
    return true;
  }
  EventLoop* least = nullptr;
  {
    std::unique_lock lock(lock_);
    if (loops_.empty()) {
      lock.unlock();
      Place(1);
      lock.lock();
    }
    for (const auto& loop : loops_) {
      if (least == nullptr || loop->Clients() < least->Clients()) least = loop.get();
    }
  }
  // Outside the lock: a refusal counts the item, which may wake the loops'
  // sleepers through this object. A loop, once made, stays until the end.
  if (least == nullptr) {
    client->Refused();
    return false;
  }
  least->Post(std::move(client));
  return true;
}

void ClientLoops::PostToFirst(std::unique_ptr<FiberTask> task) {
  EventLoop* first = nullptr;
  {
    std::lock_guard lock(lock_);
    if (!loops_.empty()) first = loops_.front().get();
  }
  if (first == nullptr) {
    task->Refused();
    return;
  }
  first->Post(std::move(task));
}

void ClientLoops::WakeSleepers() {
  std::lock_guard lock(lock_);
  for (const auto& loop : loops_) loop->WakeSleepers();
}

EventLoop* ClientLoops::LoopOf(const WorkerStorage* storage) const {
  if (storage == nullptr || storage->Loop() == nullptr) return nullptr;
  return storage->Loop();
}

std::chrono::nanoseconds ClientLoops::TakeLag() {
  std::lock_guard lock(lock_);
  std::chrono::nanoseconds most{0};
  for (const auto& loop : loops_) most = std::max(most, loop->TakeLag());
  return most;
}

std::size_t ClientLoops::Count() const {
  std::lock_guard lock(lock_);
  return loops_.size();
}

}  // namespace brennick

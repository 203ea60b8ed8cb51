#include "runtime/client_loops.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <limits>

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
                         std::function<void()> on_thread_exit, std::size_t stack_bytes,
                         std::function<std::uint64_t()> progress, const LoopGrowthRules& rules)
    : most_(loops),
      clock_(std::move(clock)),
      on_thread_exit_(std::move(on_thread_exit)),
      stack_bytes_(stack_bytes),
      progress_(std::move(progress)),
      rules_(rules),
      judge_(rules) {}

ClientLoops::~ClientLoops() {
  std::lock_guard lock(lock_);
  loops_.clear();
}

void ClientLoops::Place(std::int32_t wanted, bool server_here) {
  const std::vector<int> cpus = AllowedCpus();
  const auto all = static_cast<std::int32_t>(std::max<std::size_t>(cpus.size(), 1));
  auto available = all;
  // Two loops even so: on two processors one loop is the bottleneck.
  if (server_here) available = std::max(all / 2, std::min(all, 2));
  if (most_ > 0) wanted = most_;
  wanted = std::clamp(wanted, 1, most_ > 0 ? most_ : available);
  std::lock_guard lock(lock_);
  // Existing loops follow the processors allowed now (the affinity may have
  // changed since they were made).
  cpus_ = cpus;
  // Grown, the loops leave such a server half the processors, whatever the
  // first placement took: a try on two shared processors costs more than
  // it can gain.
  most_grown_ = static_cast<std::size_t>(server_here ? std::max(all / 2, 1) : all);
  while (static_cast<std::int32_t>(loops_.size()) < wanted && AddLoop() != nullptr) {
  }
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    loops_[i]->PinTo(cpus_.empty() ? -1 : cpus_[i % cpus_.size()]);
  }
}

EventLoop* ClientLoops::AddLoop() {
  LoopMoves moves;
  if (progress_ && most_ == 0) {
    moves.mover = [this](EventLoop& from, std::unique_ptr<FiberTask>& client) {
      return Move(from, client);
    };
    moves.judged = [this](EventLoop& loop, bool saturated, int clients) {
      Judged(loop, saturated, clients);
    };
    moves.saturated_permille = rules_.saturated_permille;
    moves.span = rules_.span;
  }
  try {
    loops_.push_back(std::make_unique<EventLoop>(clock_, on_thread_exit_, stack_bytes_, moves));
  } catch (const std::exception&) {
    // No memory, descriptor or thread for one more (std::bad_alloc,
    // std::system_error): the run goes on with the loops it has.
    return nullptr;
  }
  const std::size_t at = loops_.size() - 1;
  loops_[at]->PinTo(cpus_.empty() ? -1 : cpus_[at % cpus_.size()]);
  return loops_[at].get();
}

void ClientLoops::StopGrowing() {
  std::lock_guard lock(lock_);
  growing_ = false;
}

void ClientLoops::Judged(EventLoop& loop, bool saturated, int clients) {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock() || !growing_) return;
  const std::size_t in_use = loops_.size() - (spare_ != nullptr ? 1 : 0);
  const bool room = in_use < most_grown_;
  switch (judge_.Judge(std::chrono::steady_clock::now(), progress_(),
                       saturated && room && clients >= 2 && !judge_.Trying())) {
    case LoopGrowth::Step::kGrow:
      // Half of them, so that the two loops are each about half as busy.
      grown_from_ = &loop;
      tried_ = nullptr;
      loop.AskToMove(clients / 2);
      break;
    case LoopGrowth::Step::kKeep:
      if (tried_ == spare_) spare_ = nullptr;
      if (grown_from_ != nullptr) grown_from_->AskToMove(0);
      grown_from_ = nullptr;
      tried_ = nullptr;
      break;
    case LoopGrowth::Step::kUndo:
      if (grown_from_ != nullptr) grown_from_->AskToMove(0);
      if (tried_ != nullptr) {
        // Every client of the tried loop goes back; its later ones, too.
        spare_ = tried_;
        back_to_ = grown_from_;
        spare_->AskToMove(std::numeric_limits<int>::max());
      }
      grown_from_ = nullptr;
      tried_ = nullptr;
      break;
    case LoopGrowth::Step::kNone:
      break;
  }
}

EventLoop* ClientLoops::TrialLoop() {
  if (tried_ != nullptr) return tried_;
  if (spare_ != nullptr) {
    spare_->AskToMove(0);
    tried_ = spare_;
  } else {
    tried_ = AddLoop();
  }
  return tried_;
}

bool ClientLoops::Move(EventLoop& from, std::unique_ptr<FiberTask>& client) {
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  EventLoop* to = nullptr;
  if (&from == grown_from_) {
    to = TrialLoop();
  } else if (&from == spare_ && back_to_ != nullptr) {
    to = back_to_;
  }
  return to != nullptr && to->TryPost(client);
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
      if (loop.get() == spare_ && loops_.size() > 1) continue;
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

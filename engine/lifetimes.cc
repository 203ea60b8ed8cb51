#include "engine/lifetimes.h"

namespace brennick {
namespace {

// How often the front end's events are let through while the start waits.
constexpr std::chrono::milliseconds kPumpInterval{100};

}  // namespace

void Lifetimes::ClientGone() {
  int alive = alive_.load();
  while (alive > 1 && !alive_.compare_exchange_weak(alive, alive - 1)) {
  }
  if (alive > 1) return;
  // The last one leaves under the lock the waiters test under: none of them
  // can see no client alive, and let the engine go, before it is done here.
  std::lock_guard lock(lock_);
  if (alive_.fetch_sub(1) != 1) return;
  settled_.Raise();
  changed_.notify_all();
  // A pacer waiting for a plan position ends once no client is left.
  if (loops_ != nullptr && pacers_waiting_.load() > 0) loops_->WakeSleepers();
}

bool Lifetimes::WaitForClients(std::chrono::steady_clock::duration limit) const {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, limit, [&] { return alive_.load() == 0; });
}

void Lifetimes::WaitForAll() const {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return alive_.load() == 0 && pacers_.load() == 0; });
}

void Lifetimes::PacerEnds() {
  // The engine may go as soon as the last pacer has left.
  std::lock_guard lock(lock_);
  if (pacers_.fetch_sub(1) == 1) changed_.notify_all();
}

void Lifetimes::WaitForPacers() const {
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return pacers_.load() == 0; });
}

void Lifetimes::WakePacers() {
  if (loops_ != nullptr) {
    // Pacers waiting for their due time need no wake-up for an item's end.
    if (pacers_waiting_.load() > 0) loops_->WakeSleepers();
    return;
  }
  std::lock_guard lock(lock_);
  changed_.notify_all();
}

void Lifetimes::Stop() {
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
  }
  cancel_.Raise();
  changed_.notify_all();
}

void Lifetimes::WakeAll() {
  {
    std::lock_guard lock(lock_);
    changed_.notify_all();
  }
  if (loops_ != nullptr) loops_->WakeSleepers();
}

bool Lifetimes::WaitUntil(Clock::TimePoint deadline, const std::function<bool()>& done) const {
  std::unique_lock lock(lock_);
  return clock_.WaitUntil(changed_, lock, deadline, done);
}

bool Lifetimes::WaitPumping(RunFront& front, Clock::TimePoint deadline,
                            const std::function<bool()>& over,
                            const std::function<bool()>& done) const {
  // Bounded by the deadline, or by the run's stop and the clients' time-outs.
  for (;;) {
    const Clock::TimePoint now = clock_.Now();
    if (now >= deadline) return !over();
    const Clock::TimePoint step = deadline - now > kPumpInterval ? now + kPumpInterval : deadline;
    bool finished = false;
    {
      std::unique_lock lock(lock_);
      finished = clock_.WaitUntil(changed_, lock, step, [&] { return over() || done(); });
    }
    if (over()) return false;
    if (finished) return true;
    front.PumpMessages();
  }
}

}  // namespace brennick

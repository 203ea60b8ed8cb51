#include "engine/pacer.h"

#include <limits>
#include <memory>

#include "plan/rate_schedule.h"
#include "runtime/event_loop.h"
#include "runtime/fiber_task.h"

namespace brennick {
namespace {

// One pacer on the first loop starts a paced run's items there, for a busy
// loop goes from item to item where an idle one would wake for each
// (measured by bench/run against httperf); what it cannot start in time goes
// to the other loops. How late the pacer may wake for an item before its
// loop counts as too busy: past a wake-up's usual delay, short of what
// counts an item late.
constexpr std::chrono::microseconds kSpillLateness{500};

}  // namespace

// Where the schedule runs: on the front end's thread, letting its events
// through, or on a fiber of a loop.
class Pacer::Seat {
 public:
  Seat(const PacedRun& run, Lifetimes& life, RunFront& front)
      : run_(run), life_(life), front_(&front), over_(Over(run)) {}
  // `others`: loops besides this one, to take the items it is too late for.
  Seat(const PacedRun& run, Lifetimes& life, const Clock& clock, WorkerStorage& storage,
       bool others)
      : run_(run),
        life_(life),
        clock_(&clock),
        storage_(&storage),
        others_(others),
        over_(Over(run)) {}

  // Until the deadline or, if given, done(); false once the run is over.
  bool Wait(Clock::TimePoint deadline, const std::function<bool()>* done) const {
    if (front_ != nullptr) {
      front_->PumpMessages();
      return life_.WaitPumping(*front_, deadline, over_, done != nullptr ? *done : never_);
    }
    EventLoop& loop = *storage_->Loop();
    if (done == nullptr) {
      loop.SleepUntil(deadline, over_, &life_.Cancel());
      return !run_.target->RunOver();
    }
    // Counted before done() is looked at, so an item ending in between wakes it.
    life_.PacerWaits();
    loop.SleepUntil(
        deadline, [this, done] { return run_.target->RunOver() || (*done)(); }, &life_.Cancel());
    life_.PacerWoke();
    return !run_.target->RunOver();
  }

  // The storage to start the item due at `due` from; none: any loop's, or a thread's.
  WorkerStorage* StartFrom(Clock::TimePoint due) const {
    // A loop too busy to wake in time hands the item to the least busy one.
    if (storage_ == nullptr || (others_ && clock_->Now() - due > kSpillLateness)) return nullptr;
    return storage_;
  }

 private:
  static std::function<bool()> Over(const PacedRun& run) {
    return [target = run.target] { return target->RunOver(); };
  }

  const PacedRun& run_;
  Lifetimes& life_;
  RunFront* const front_ = nullptr;
  const Clock* const clock_ = nullptr;
  WorkerStorage* const storage_ = nullptr;
  const bool others_ = false;
  const std::function<bool()> over_;
  const std::function<bool()> never_ = [] { return false; };
};

class Pacer::LoopPacer final : public FiberTask {
 public:
  LoopPacer(Pacer& pacer, const PacedRun& run) : pacer_(pacer), run_(run) {
    pacer_.life_.PacerBegins();
  }
  void Run(WorkerStorage& storage) override {
    pacer_.PaceOnLoop(run_, storage);
    Leave();
  }
  // A pacer that never ran, its loop out of fibers.
  ~LoopPacer() override {
    if (!left_) Leave();
  }

 private:
  // The engine may go as soon as the last pacer has left.
  void Leave() {
    left_ = true;
    pacer_.life_.PacerEnds();
  }

  Pacer& pacer_;
  const PacedRun run_;
  bool left_ = false;
};

Pacer::Pacer(const EngineOptions& options, const Clock& clock, ClientLoops* loops, Lifetimes& life,
             std::mutex& starts_lock)
    : options_(options),
      clock_(clock),
      loops_(loops),
      life_(life),
      starts_lock_(starts_lock),
      starts_(options.ramp, options.warmup) {}

void Pacer::Begin() {
  std::lock_guard lock(starts_lock_);
  starts_.Clear();
}

PacingFigures Pacer::Figures() const {
  std::lock_guard lock(starts_lock_);
  return starts_.Figures(options_.rate);
}

void Pacer::Fill(TestKind kind, RunFront& front, PaceTarget& target, Clock::TimePoint start,
                 std::int32_t max_threads) {
  const PacedRun run{kind, &target, start, max_threads};
  if (loops_ == nullptr) {
    Pace(run, Seat(run, life_, front));
    return;
  }
  loops_->PostToFirst(std::make_unique<LoopPacer>(*this, run));
  const std::function<bool()> over = [&target] { return target.RunOver(); };
  life_.WaitPumping(front, Clock::TimePoint::max(), over, [this] { return life_.Pacers() == 0; });
  // A run over ends its pacer at once; a run started after this one (the
  // infinite mode's) must not find it still pacing with the old schedule.
  life_.WaitForPacers();
}

void Pacer::PaceOnLoop(const PacedRun& run, WorkerStorage& storage) {
  Pace(run, Seat(run, life_, clock_, storage, loops_->Count() > 1));
}

void Pacer::Pace(const PacedRun& run, const Seat& seat) {
  const RateSchedule schedule(options_.rate, options_.ramp);
  PaceTarget& target = *run.target;
  const bool windowed = options_.duration > Clock::TimePoint::duration::zero();
  const std::function<bool()> slot_free = [&run] { return run.target->SlotFree(run.max_threads); };
  const std::function<bool()> freed = [this, &target] {
    return life_.AliveClients() == 0 || target.ItemsLeft();
  };
  for (std::int64_t k = 0; k < std::numeric_limits<std::int32_t>::max() && !target.RunOver(); ++k) {
    const Clock::TimePoint::duration after = schedule.DueAfter(k);
    // The run lasts its whole time, even with every item long done.
    if (windowed && after >= options_.duration) {
      seat.Wait(run.start + options_.duration, nullptr);
      return;
    }
    const Clock::TimePoint due = run.start + after;
    if (!seat.Wait(due, nullptr) || !seat.Wait(Clock::TimePoint::max(), &slot_free)) return;
    const StartResult result = target.StartDue(run.kind, due, seat.StartFrom(due), starts_);
    if (result == StartResult::kStopping || target.RunOver()) return;
    if (result != StartResult::kNothingLeft) continue;
    // Every position handed out: one may still come back from a failed
    // connect, and then goes out at the next due time.
    if (life_.AliveClients() == 0 || !seat.Wait(Clock::TimePoint::max(), &freed)) return;
  }
}

}  // namespace brennick

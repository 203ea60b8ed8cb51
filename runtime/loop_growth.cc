#include "runtime/loop_growth.h"

#include <algorithm>
#include <cmath>

namespace brennick {

LoopGrowth::Step LoopGrowth::Judge(Time now, std::uint64_t progress, bool saturated) {
  if (from_ && progress < from_->progress) from_.reset();
  if (trial_ && now - trial_->start < rules_.settle) return Step::kNone;
  if (!from_) {
    from_ = Mark{now, progress};
    return Step::kNone;
  }
  const std::chrono::duration<double> spent = now - from_->time;
  if (spent >= rules_.window / 2) {
    const double rate = static_cast<double>(progress - from_->progress) / spent.count();
    if (spent >= rules_.window) {
      from_ = Mark{now, progress};
      earlier_rate_ = rate_;
      rate_ = rate;
      if (trial_) {
        const bool faster = rate >= rules_.gain * trial_->before;
        if (faster && !trial_->gained) {
          trial_->gained = true;
          return Step::kNone;
        }
        if (!faster) return Undo(now);
        earlier_rate_ = 0;  // the next try waits for two windows of its own
        trial_.reset();
        wait_ = rules_.first_wait;
        return Step::kKeep;
      }
    } else if (trial_ && !trial_->gained && rate < trial_->before) {
      // Slower than before already half-way through its first window: the
      // try is given up on then, as it costs the run while it lasts.
      from_ = Mark{now, progress};
      return Undo(now);
    }
  }
  const bool steady =
      rate_ > 0 && earlier_rate_ > 0 &&
      std::abs(rate_ - earlier_rate_) <= rules_.steady * std::max(rate_, earlier_rate_);
  if (!trial_ && saturated && steady && now >= next_try_) {
    trial_ = Trial{now, rate_};
    from_.reset();  // measured anew once the moves settled
    return Step::kGrow;
  }
  return Step::kNone;
}

LoopGrowth::Step LoopGrowth::Undo(Time now) {
  earlier_rate_ = 0;  // the next try waits for two windows of its own
  trial_.reset();
  next_try_ = now + wait_;
  wait_ *= 2;
  return Step::kUndo;
}

}  // namespace brennick

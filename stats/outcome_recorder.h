#pragma once

#include <optional>
#include <string>
#include <utility>

#include "net/clock.h"
#include "stats/item_outcome.h"

namespace brennick {

// Builds one item's outcome while its session runs: the phase it is in,
// the time each finished phase took, and the first way it failed.
class OutcomeRecorder {
 public:
  // `due`: when the item should have started; its whole latency counts
  // from there, its phases from the real start.
  OutcomeRecorder(const Clock& clock, TestKind test, std::uint64_t generation,
                  std::optional<Clock::TimePoint> due = std::nullopt);

  // The current phase ends (its time is kept) and `next` begins. Those
  // given `now` read no clock: a session that ends many items at once
  // reads it once for them all.
  void Enter(Phase next) { Enter(next, clock_.Now()); }
  void Enter(Phase next, Clock::TimePoint now);
  Phase Current() const { return outcome_.phase; }
  // The first failure decides the outcome; later ones are its echoes.
  void Fail(OutcomeKind kind, int code = 0);
  bool Failed() const { return failed_; }
  // The item is complete: the phase it was in counts as done.
  void Finish() { Finish(clock_.Now()); }
  void Finish(Clock::TimePoint now);
  // The item is complete but the server refused it (an HTTP status of 400
  // or above): its phases count as done, the item as failed.
  void FinishRefused(int code) { FinishRefused(code, clock_.Now()); }
  void FinishRefused(int code, Clock::TimePoint now);
  // Finished, and not refused.
  bool Succeeded() const { return finished_ && outcome_.kind == OutcomeKind::kFinished; }
  void SetHttpStatus(int status) { outcome_.http_status = status; }
  void SetTest(TestKind test) { outcome_.test = test; }
  void SetCode(int code) { outcome_.code = code; }
  void SetDetail(std::string detail) { outcome_.detail = std::move(detail); }
  // A new item of run `generation` begins now, in `first`, on the
  // connection of the one before.
  void Restart(std::uint64_t generation, Phase first) { Restart(generation, first, clock_.Now()); }
  void Restart(std::uint64_t generation, Phase first, Clock::TimePoint now);

  // The outcome; an item neither finished nor failed ended as `fallback`,
  // with `fallback_code`, now. The whole item's time ends where it finished
  // or first failed: what its client does after (a successor, a pause) is
  // not the item's.
  ItemOutcome Result(OutcomeKind fallback, int fallback_code = 0) const;

 private:
  void ClosePhase(Clock::TimePoint now);

  const Clock& clock_;
  Clock::TimePoint phase_start_;
  // The due time of an open loop's item, else the real start.
  Clock::TimePoint start_;
  std::optional<Clock::TimePoint> end_;
  ItemOutcome outcome_;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace brennick

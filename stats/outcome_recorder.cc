#include "stats/outcome_recorder.h"

#include <algorithm>

namespace brennick {
namespace {

std::int64_t Micros(Clock::TimePoint from, Clock::TimePoint to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

}  // namespace

OutcomeRecorder::OutcomeRecorder(const Clock& clock, TestKind test, std::uint64_t generation,
                                 std::optional<Clock::TimePoint> due)
    : clock_(clock),
      phase_start_(clock.Now()),
      start_(std::min(due.value_or(phase_start_), phase_start_)) {
  outcome_.test = test;
  outcome_.generation = generation;
}

void OutcomeRecorder::Restart(std::uint64_t generation, Phase first, Clock::TimePoint now) {
  const TestKind test = outcome_.test;
  outcome_ = ItemOutcome{};
  outcome_.test = test;
  outcome_.generation = generation;
  outcome_.phase = first;
  failed_ = false;
  finished_ = false;
  end_.reset();
  phase_start_ = now;
  start_ = phase_start_;
}

void OutcomeRecorder::ClosePhase(Clock::TimePoint now) {
  std::int64_t& spent = outcome_.phase_us[static_cast<std::size_t>(outcome_.phase)];
  // A phase entered again (one RCPT per recipient) adds up.
  spent = (spent < 0 ? 0 : spent) + Micros(phase_start_, now);
  phase_start_ = now;
}

void OutcomeRecorder::Enter(Phase next, Clock::TimePoint now) {
  if (failed_ || finished_) return;
  ClosePhase(now);
  outcome_.phase = next;
}

void OutcomeRecorder::Fail(OutcomeKind kind, int code) {
  if (failed_ || finished_) return;
  failed_ = true;
  end_ = clock_.Now();
  outcome_.kind = kind;
  outcome_.code = code;
}

void OutcomeRecorder::Finish(Clock::TimePoint now) {
  if (failed_ || finished_) return;
  end_ = now;
  ClosePhase(*end_);
  finished_ = true;
  outcome_.kind = OutcomeKind::kFinished;
}

void OutcomeRecorder::FinishRefused(int code, Clock::TimePoint now) {
  if (failed_ || finished_) return;
  Finish(now);
  outcome_.kind = OutcomeKind::kRejected;
  outcome_.code = code;
}

ItemOutcome OutcomeRecorder::Result(OutcomeKind fallback, int fallback_code) const {
  ItemOutcome result = outcome_;
  if (!failed_ && !finished_) {
    result.kind = fallback;
    result.code = fallback_code;
  }
  result.total_us = Micros(start_, end_ ? *end_ : clock_.Now());
  return result;
}

}  // namespace brennick

#include "engine/outcome_recorder.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace brennick {
namespace {

using std::chrono::microseconds;
using testing::FakeClock;

std::int64_t Spent(const ItemOutcome& o, Phase p) {
  return o.phase_us[static_cast<std::size_t>(p)];
}

TEST(OutcomeRecorder, KeepsTheTimeOfEveryPhaseLeftAndAddsUpRepeatedOnes) {
  FakeClock clock;
  OutcomeRecorder item(clock, TestKind::kSmtp, 7);
  clock.Advance(microseconds(300));
  item.Enter(Phase::kGreeting);
  clock.Advance(microseconds(50));
  item.Enter(Phase::kRcpt);
  clock.Advance(microseconds(20));
  item.Enter(Phase::kData);
  clock.Advance(microseconds(5));
  item.Enter(Phase::kRcpt);
  clock.Advance(microseconds(30));
  item.Finish();
  clock.Advance(microseconds(1000));  // after the end: in no phase, in the total

  const ItemOutcome o = item.Result(OutcomeKind::kFailed);
  EXPECT_EQ(o.kind, OutcomeKind::kFinished);
  EXPECT_EQ(o.generation, 7U);
  EXPECT_EQ(Spent(o, Phase::kConnect), 300);
  EXPECT_EQ(Spent(o, Phase::kGreeting), 50);
  EXPECT_EQ(Spent(o, Phase::kRcpt), 50);
  EXPECT_EQ(Spent(o, Phase::kData), 5);
  EXPECT_EQ(Spent(o, Phase::kBody), -1);
  EXPECT_EQ(o.total_us, 1405);
}

TEST(OutcomeRecorder, TheFirstFailureDecidesAndItsPhaseIsNotTimed) {
  FakeClock clock;
  OutcomeRecorder item(clock, TestKind::kSmtp, 1);
  item.Enter(Phase::kMail);
  clock.Advance(microseconds(40));
  item.Fail(OutcomeKind::kRejected, 550);
  item.Fail(OutcomeKind::kClosedEarly);  // the session's end after the reply
  item.Enter(Phase::kQuit);
  item.Finish();
  const ItemOutcome o = item.Result(OutcomeKind::kFailed);
  EXPECT_EQ(o.kind, OutcomeKind::kRejected);
  EXPECT_EQ(o.code, 550);
  EXPECT_EQ(o.phase, Phase::kMail);
  EXPECT_EQ(Spent(o, Phase::kMail), -1);

  OutcomeRecorder quiet(clock, TestKind::kHttp, 1);
  EXPECT_EQ(quiet.Result(OutcomeKind::kStopped).kind, OutcomeKind::kStopped);
}

}  // namespace
}  // namespace brennick

#include "stats/outcome_recorder.h"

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
  // After the end (a successor's dispatch, a pause): in no phase, nor in the total.
  clock.Advance(microseconds(1000));

  const ItemOutcome o = item.Result(OutcomeKind::kFailed);
  EXPECT_EQ(o.kind, OutcomeKind::kFinished);
  EXPECT_EQ(o.generation, 7U);
  EXPECT_EQ(Spent(o, Phase::kConnect), 300);
  EXPECT_EQ(Spent(o, Phase::kGreeting), 50);
  EXPECT_EQ(Spent(o, Phase::kRcpt), 50);
  EXPECT_EQ(Spent(o, Phase::kData), 5);
  EXPECT_EQ(Spent(o, Phase::kBody), -1);
  EXPECT_EQ(o.total_us, 405);
}

TEST(OutcomeRecorder, TheFirstFailureDecidesAndItsPhaseIsNotTimed) {
  FakeClock clock;
  OutcomeRecorder item(clock, TestKind::kSmtp, 1);
  item.Enter(Phase::kMail);
  clock.Advance(microseconds(40));
  item.Fail(OutcomeKind::kRejected, 550);
  item.Fail(OutcomeKind::kClosedEarly);  // the session's end after the reply
  clock.Advance(microseconds(1000));     // QUIT, a successor: not the item's time
  item.Enter(Phase::kQuit);
  item.Finish();
  const ItemOutcome o = item.Result(OutcomeKind::kFailed);
  EXPECT_EQ(o.kind, OutcomeKind::kRejected);
  EXPECT_EQ(o.code, 550);
  EXPECT_EQ(o.phase, Phase::kMail);
  EXPECT_EQ(Spent(o, Phase::kMail), -1);
  EXPECT_EQ(o.total_us, 40);

  // A refused response is whole: its phases are timed, the item failed.
  OutcomeRecorder refused(clock, TestKind::kHttp, 1);
  refused.Enter(Phase::kHeader);
  clock.Advance(microseconds(25));
  refused.FinishRefused(404);
  clock.Advance(microseconds(1000));
  const ItemOutcome r = refused.Result(OutcomeKind::kFailed);
  EXPECT_EQ(r.kind, OutcomeKind::kRejected);
  EXPECT_EQ(r.code, 404);
  EXPECT_EQ(Spent(r, Phase::kHeader), 25);
  EXPECT_EQ(r.total_us, 25);
  EXPECT_FALSE(refused.Succeeded());

  OutcomeRecorder quiet(clock, TestKind::kHttp, 1);
  EXPECT_EQ(quiet.Result(OutcomeKind::kStopped).kind, OutcomeKind::kStopped);
}

}  // namespace
}  // namespace brennick

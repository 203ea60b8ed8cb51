#include "engine/run_end.h"

#include <gtest/gtest.h>

namespace brennick {
namespace {

TEST(RunEnd, IsDecidedFromTheFactsOfOneMoment) {
  struct Case {
    const char* name;
    RunFacts facts;
    RunEnd end;
  };
  RunFacts alive;
  alive.clients_alive = true;
  alive.target = 10;
  RunFacts reached = alive;
  reached.target_reached = true;
  reached.succeeded = 3;
  RunFacts none_succeeded = reached;
  none_succeeded.succeeded = 0;
  RunFacts nothing_asked = reached;
  nothing_asked.target = 0;
  nothing_asked.succeeded = 0;
  RunFacts stopped = reached;
  stopped.stopping = true;
  RunFacts none_left = alive;
  none_left.clients_alive = false;
  RunFacts limit = alive;
  limit.failure_limit_reached = true;
  RunFacts timed_out = none_left;
  timed_out.start_window_closed = true;
  timed_out.succeeded = 1;
  RunFacts timed_still_alive = alive;
  timed_still_alive.start_window_closed = true;
  RunFacts timed_limit = timed_out;
  timed_limit.failure_limit_reached = true;
  const Case cases[] = {
      {"going on", alive, RunEnd::kGoingOn},
      {"target reached", reached, RunEnd::kDone},
      {"target reached, nothing succeeded", none_succeeded, RunEnd::kFailed},
      {"nothing asked for", nothing_asked, RunEnd::kDone},
      {"a stop comes first", stopped, RunEnd::kStopped},
      {"no client left", none_left, RunEnd::kStalled},
      {"connects failed in a row", limit, RunEnd::kStalled},
      {"time over, last items ended", timed_out, RunEnd::kDone},
      {"time over, items still alive", timed_still_alive, RunEnd::kGoingOn},
      {"time over after failed connects", timed_limit, RunEnd::kStalled},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunEndName(DecideRunEnd(c.facts)), RunEndName(c.end)) << c.name;
  }
  EXPECT_EQ(RunEndName(RunEnd::kGoingOn), "");
}

}  // namespace
}  // namespace brennick

#include "front/live_statistics.h"

#include <gtest/gtest.h>

#include "front/stall_reason.h"
#include "net/win_socket_error.h"

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace brennick {
namespace {

using std::chrono::milliseconds;

TEST(FormatTruncated, TruncatesNeverRounds) {
  const std::pair<long double, const char*> table[] = {
      {0, "0.00"},
      {1, "1.00"},
      {1.5L, "1.50"},
      {12.25L, "12.25"},
      {2.999L, "2.99"},
      {1234.5678L, "1234.56"},
      {1023.0L / 1024, "0.99"},
      {409.6L, "409.60"},
      {-1.25L, "-1.25"},
      {-0.5L, "-0.50"},
      {-0.001L, "0.00"},
  };
  for (const auto& [value, text] : table) EXPECT_EQ(FormatTruncated(value, 2), text) << text;
  EXPECT_EQ(FormatTruncated(7.9L, 0), "7");
  EXPECT_EQ(FormatTruncated(0.05L, 3), "0.050");
}

struct FiguresCase {
  const char* name;
  std::int32_t finished;
  std::int64_t bytes;
  std::int64_t elapsed_ms;
  const char* kb;
  const char* kb_per_second;
  const char* items_per_second;
};

void PrintTo(const FiguresCase& c, std::ostream* os) { *os << c.name; }

class FiguresTest : public ::testing::TestWithParam<FiguresCase> {};

// Exact quotients show exactly; every other one is cut, never rounded.
TEST_P(FiguresTest, AreExactOrTruncated) {
  const FiguresCase& c = GetParam();
  CounterSample sample;
  sample.Finished = c.finished;
  sample.Bytes = c.bytes;
  StatusPanels panels;
  PaintFigures(sample, milliseconds(c.elapsed_ms), panels);
  EXPECT_EQ(panels.KBPanel, c.kb);
  EXPECT_EQ(panels.SpeedPanel, c.kb_per_second);
  EXPECT_EQ(panels.MsgSecPanel, c.items_per_second);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiguresTest,
    ::testing::Values(
        FiguresCase{"ThirteenInTenSeconds", 13, 0, 10000, "0.00", "0.00", "1.30"},
        FiguresCase{"TwentyNineInHundredSeconds", 29, 0, 100000, "0.00", "0.00", "0.29"},
        FiguresCase{"ExactKibibytesPerSecond", 1, 13312, 10000, "13.00", "1.30", "0.10"},
        FiguresCase{"KibibytesCut", 1, 1178, 1000, "1.15", "1.15", "1.00"},
        FiguresCase{"CutNotRounded", 2999, 1023, 1000000, "0.99", "0.00", "2.99"},
        FiguresCase{"BelowOneHundredth", 1, 10, 3600000, "0.00", "0.00", "0.00"},
        FiguresCase{"BytesBeyondSixtyFourBitProducts", 1, std::numeric_limits<std::int64_t>::max(),
                    1, "9007199254740991.99", "9007199254740991999.02", "1000.00"},
        FiguresCase{"NegativeCutTowardZero", -1, -1, 3, "0.00", "-0.32", "-333.33"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FormatElapsed, ShowsTotalMinutes) {
  EXPECT_EQ(FormatElapsed(milliseconds(2500)), "00:02:500");
  EXPECT_EQ(FormatElapsed(milliseconds(61 * 60000 + 30000)), "61:30:000");
  EXPECT_EQ(FormatElapsed(milliseconds(0)), "00:00:000");
}

struct Tick {
  RunClock clock;
  StatusPanels panels;
  RunClockType::time_point start = RunClockType::time_point() + std::chrono::hours(1);

  Tick() {
    clock.RunDone = false;
    clock.RunStart = start;
  }
  bool At(const CounterSample& sample, milliseconds after) {
    return TimerTimer(sample, clock, panels, start + after);
  }
};

TEST(TimerTimer, PaintsTheFiguresOfARunInProgress) {
  Tick tick;
  CounterSample sample;
  sample.Target = 100;
  sample.Finished = 10;
  sample.Bytes = 1048576;
  sample.Active = 3;
  sample.SocketFailures = 2;
  EXPECT_FALSE(tick.At(sample, milliseconds(2500)));
  EXPECT_EQ(tick.panels.TimePanel, "00:02:500");
  EXPECT_EQ(tick.panels.KBPanel, "1024.00");
  EXPECT_EQ(tick.panels.SpeedPanel, "409.60");  // KB of 1024 bytes per second
  EXPECT_EQ(tick.panels.MsgSecPanel, "4.00");
  EXPECT_EQ(tick.panels.ConPanel, "3");
  EXPECT_EQ(tick.panels.MsgPanel, "10");
  EXPECT_EQ(tick.panels.SockPanel, "2");
  EXPECT_FALSE(tick.clock.RunDone);
}

TEST(TimerTimer, RatesUseTheWholeElapsedTime) {
  Tick tick;
  CounterSample sample;
  sample.Target = 1000000;
  sample.Finished = 900000;
  sample.Bytes = 90000LL * 1024 * 1000;  // beyond 32 bits
  tick.At(sample, milliseconds(61 * 60000 + 30000));
  EXPECT_EQ(tick.panels.TimePanel, "61:30:000");
  EXPECT_EQ(tick.panels.MsgSecPanel, "243.90");  // 900000 / 3690 s
  EXPECT_EQ(tick.panels.SpeedPanel, "24390.24");
  EXPECT_EQ(tick.panels.KBPanel, "90000000.00");
}

TEST(TimerTimer, TheFirstMillisecondDividesByOne) {
  Tick tick;
  CounterSample sample;
  sample.Target = 5;
  sample.Finished = 1;
  sample.Bytes = 2048;
  tick.At(sample, milliseconds(0));
  EXPECT_EQ(tick.panels.SpeedPanel, "2000.00");
  EXPECT_EQ(tick.panels.MsgSecPanel, "1000.00");
}

TEST(TimerTimer, NothingIsPaintedBeforeTheFirstItemFinishes) {
  Tick tick;
  tick.panels.MsgPanel = "earlier run";
  CounterSample sample;
  sample.Target = 5;
  sample.Active = 4;
  EXPECT_FALSE(tick.At(sample, milliseconds(300)));
  EXPECT_EQ(tick.panels.MsgPanel, "earlier run");
  EXPECT_FALSE(tick.clock.RunDone);
}

TEST(TimerTimer, ReachingTheTargetEndsTheRunOnce) {
  Tick tick;
  CounterSample sample;
  sample.Target = 3;
  sample.Finished = 3;
  sample.InfiniteMode = true;
  EXPECT_TRUE(tick.At(sample, milliseconds(1000)));
  EXPECT_TRUE(tick.clock.RunDone);
  EXPECT_EQ(tick.panels.StatePanel, "Done");
  EXPECT_EQ(tick.panels.MsgPanel, "3");               // the final figures are painted first
  EXPECT_FALSE(tick.At(sample, milliseconds(1100)));  // no second restart
}

TEST(TimerTimer, ATargetOfZeroIsDoneAtTheFirstTickWithoutFigures) {
  Tick tick;
  CounterSample sample;
  EXPECT_FALSE(tick.At(sample, milliseconds(100)));
  EXPECT_EQ(tick.panels.StatePanel, "Done");
  EXPECT_EQ(tick.panels.TimePanel, "");
}

// What the state's tooltip says of a stalled run: how far it came, then the
// files that would not open, the two most frequent errors and the clients
// that could not be made, one a line; a thread limit that lets no client
// start, and a handshake in the TLS library's own words.
TEST(StallReason, NamesTheRunsCausesMostFrequentFirst) {
  const ErrorKey refused{OutcomeKind::kConnectFailed, Phase::kConnect, kWsaEConnRefused};
  const ErrorKey timed_out{OutcomeKind::kTimedOut, Phase::kGreeting, 0};
  const ErrorKey reset{OutcomeKind::kReset, Phase::kBody, 0};
  const ErrorKey unreadable{OutcomeKind::kFileUnreadable, Phase::kConnect, 2};
  const ErrorKey tls_failed{OutcomeKind::kTlsFailed, Phase::kConnect, 1};
  const struct {
    const char* name;
    std::map<ErrorKey, std::uint64_t> errors;
    std::map<std::string, int> unopened;
    std::int64_t dispatch_failures;
    std::int32_t in_a_row;
    const char* reason;
    std::int32_t thread_limit = 1;
    std::map<int, std::string> tls_reasons = {};
  } rows[] = {
      {"nothing known",
       {},
       {},
       0,
       0,
       "No client is left, with 7 of 10 items done:\n"
       "its clients ended before their items were done"},
      {"refused in a row",
       {{refused, 1004}},
       {},
       0,
       1000,
       "1000 connects in a row failed, with 7 of 10 items done:\n"
       "connect 10061 (connection refused) \u00d7 1004"},
      {"two most frequent of three",
       {{reset, 2}, {timed_out, 5}, {refused, 3}},
       {},
       0,
       0,
       "No client is left, with 7 of 10 items done:\n"
       "time-out (greeting) \u00d7 5\n"
       "connect 10061 (connection refused) \u00d7 3"},
      {"a missing file once, by name",
       {{unreadable, 3}, {reset, 1}},
       {{"a.dat", 2}},
       2,
       0,
       "No client is left, with 7 of 10 items done:\n"
       "cannot open message file 'a.dat': No such file or directory\n"
       "reset (body) \u00d7 1\n"
       "dispatch failures: 2 (no memory, fiber or thread for a client)"},
      {"no thread allowed",
       {},
       {},
       0,
       0,
       "No client could start, with 7 of 10 items done:\n"
       "Max Threads is 0: not one client may run at once",
       0},
      {"a negative thread limit",
       {},
       {},
       0,
       0,
       "No client could start, with 7 of 10 items done:\n"
       "Max Threads is -5: not one client may run at once",
       -5},
      {"a handshake in the library's words",
       {{tls_failed, 5}},
       {},
       0,
       0,
       "No client is left, with 7 of 10 items done:\n"
       "TLS handshake failed: wrong version number \u00d7 5",
       1,
       {{1, "wrong version number"}}},
      {"a handshake the library gave no words for",
       {{tls_failed, 5}},
       {},
       0,
       0,
       "No client is left, with 7 of 10 items done:\n"
       "TLS handshake 1 \u00d7 5",
       1,
       {{1, ""}}},
  };
  for (const auto& row : rows) {
    RunTotals totals;
    totals.target = 10;
    totals.finished = 7;
    totals.message_file_failures = row.unopened;
    totals.dispatch_failures = row.dispatch_failures;
    StatisticsSnapshot statistics;
    statistics.errors = row.errors;
    EXPECT_EQ(StallReason(totals, statistics, row.in_a_row, row.thread_limit, row.tls_reasons),
              row.reason)
        << row.name;
  }
}

}  // namespace
}  // namespace brennick

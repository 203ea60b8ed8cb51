#include "cli/live_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/error_words.h"
#include "cli/run_monitor.h"
#include "net/transport.h"

namespace brennick {
namespace {

// 12.3 s into a run of 1000 items: 340 done, 40 of them failed, most as HTTP 404.
RunSnapshot Failing() {
  RunSnapshot s;
  s.elapsed = std::chrono::milliseconds(12'345);
  s.totals.target = 1000;
  s.totals.finished = 340;
  s.totals.failed = 40;
  s.connections_open = 8;
  s.statistics.errors = {{{OutcomeKind::kRejected, Phase::kHeader, 404}, 30},
                         {{OutcomeKind::kTimedOut, Phase::kHeader, 0}, 10}};
  return s;
}

TEST(LiveLine, ShowsTheFiguresAndFitsItsWidth) {
  RunSnapshot refused = Failing();
  refused.totals.socket_failures = 3;
  refused.totals.refused_connects = 5;
  RunSnapshot long_error = Failing();
  long_error.statistics.errors = {
      {{OutcomeKind::kTlsFailed, Phase::kTls, kTlsCertificateRefused + 18}, 40}};
  RunSnapshot huge = refused;
  huge.totals.target = 2'000'000'000;
  huge.totals.finished = 1'999'999'999;
  huge.totals.failed = 1'999'999'990;
  huge.statistics.errors = {
      {{OutcomeKind::kTlsFailed, Phase::kTls, kTlsCertificateRefused + 18}, 1'999'999'990}};
  const struct {
    const char* name;
    RunSnapshot snapshot;
    bool untargeted;
    const char* state;
    std::size_t width;
    std::string line;
  } cases[] = {
      {"going on", Failing(), false, "", 80,
       "12.3 s  340/1000 items  27.5/s  ok 300  failed 40  conns 8  top HTTP 404"},
      {"no target", Failing(), true, "", 80,
       "12.3 s  340 items  27.5/s  ok 300  failed 40  conns 8  top HTTP 404"},
      {"ended", Failing(), false, "Failed", 80,
       "12.3 s  340/1000 items  27.5/s  ok 300  failed 40  conns 8  top HTTP 404  Failed"},
      {"ended, narrow", Failing(), false, "Failed", 50,
       "12.3 s  340/1000 items  27.5/s  ok 300  fa  Failed"},
      {"no limit off a terminal", refused, false, "", 0,
       "12.3 s  340/1000 items  27.5/s  ok 300  failed 40  conns 8  socket errors 3  refused 5  "
       "top HTTP 404"},
      // The refused connects go first, then the socket errors.
      {"narrow", refused, false, "", 79,
       "12.3 s  340/1000 items  27.5/s  ok 300  failed 40  conns 8  top HTTP 404"},
      {"a long error is cut", long_error, false, "", 79,
       "12.3 s  340/1000 items  27.5/s  ok 300  failed 40  conns 8  top TLS certificate"},
      {"nothing fits", huge, false, "", 79,
       "12.3 s  1999999999/2000000000 items  162008910/s  ok 9  failed 1999999990  conn"},
      {"tiny", Failing(), false, "", 20, "12.3 s  340/1000 ite"},
  };
  for (const auto& c : cases) {
    const std::string line = LiveLine(c.snapshot, c.untargeted, c.state, c.width);
    EXPECT_EQ(line, c.line) << c.name;
  }
}

TEST(ErrorWords, AConnectCodeHasItsErrnoName) {
  const struct {
    int code;
    std::string text;
  } cases[] = {
      {10061, "ECONNREFUSED (10061)"},
      {10060, "ETIMEDOUT (10060)"},
      // Passed through as the errno it was.
      {2, "ENOENT (2)"},
      {123456, "123456"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConnectCodeText(c.code), c.text) << c.code;
  EXPECT_EQ(CliErrorText({OutcomeKind::kConnectFailed, Phase::kConnect, 10061}),
            "connect ECONNREFUSED (10061)");
  EXPECT_EQ(CliErrorText({OutcomeKind::kRejected, Phase::kRcpt, 550}), "RCPT 550");
}

// Truncated to hundredths, never rounded, and never over 0 ms.
TEST(RunSnapshot, RatesAreTruncatedHundredths) {
  const struct {
    std::int64_t finished;
    std::int64_t bytes;
    std::int64_t ms;
    double items;
    double kb;
  } cases[] = {
      {7, 123'456, 4'321, 1.61, 27.90},
      {2, 1024, 0, 2000, 1000},
      {1, 1, 3'000, 0.33, 0},
      // Past what a 64-bit product holds.
      {9'000'000'000'000'000, 0, 1'000, 9e15, 0},
  };
  for (const auto& c : cases) {
    RunSnapshot s;
    s.totals.finished = c.finished;
    s.totals.bytes = c.bytes;
    s.elapsed = std::chrono::milliseconds(c.ms);
    EXPECT_EQ(s.ItemsPerSec(), c.items) << c.finished << " in " << c.ms;
    EXPECT_EQ(s.KbPerSec(), c.kb) << c.bytes << " in " << c.ms;
  }
}

}  // namespace
}  // namespace brennick

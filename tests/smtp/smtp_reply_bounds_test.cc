#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "smtp/smtp_reply.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

struct FoldRow {
  const char* name;
  std::vector<std::string> pieces;  // as they come in, folded after each
  ReplyFold result;                 // after the last piece
  std::size_t lines;                // taken off by then
};

void PrintTo(const FoldRow& row, std::ostream* os) { *os << row.name; }

class FoldBoundedReplyTest : public ::testing::TestWithParam<FoldRow> {};

TEST_P(FoldBoundedReplyTest, RefusesAReplyPastItsBoundsBeforeKeepingIt) {
  const FoldRow& row = GetParam();
  std::string text;
  std::size_t lines = 0;
  std::vector<std::string> kept;
  ReplyFold result = ReplyFold::kFolded;
  for (const std::string& piece : row.pieces) {
    text += piece;
    result = FoldBoundedReply(text, lines, &kept);
    if (result == ReplyFold::kTooLong) break;
  }
  EXPECT_EQ(result, row.result);
  EXPECT_EQ(lines, row.lines);
  EXPECT_EQ(kept.size(), row.lines);
  EXPECT_LE(kept.size() + 1, kReplyLineCountLimit);
  for (const std::string& line : kept) EXPECT_LE(line.size() + 2, kReplyLineLimit);
}

// `n` continuation lines of `length` octets each, CRLF counted.
std::string Continuations(std::size_t n, std::size_t length) {
  std::string lines;
  for (std::size_t i = 0; i < n; ++i) lines += "250-" + std::string(length - 6, 'e') + "\r\n";
  return lines;
}

const std::string kLongestLine = "250 " + std::string(kReplyLineLimit - 6, 'l') + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Bounds, FoldBoundedReplyTest,
    ::testing::Values(
        FoldRow{"TheMostLinesOfTheLongestLength",
                {Continuations(kReplyLineCountLimit - 1, kReplyLineLimit), kLongestLine},
                ReplyFold::kFolded,
                kReplyLineCountLimit - 1},
        FoldRow{"OneLineTooMany",
                {Continuations(kReplyLineCountLimit, 10), "250 last\r\n"},
                ReplyFold::kTooLong,
                kReplyLineCountLimit - 1},
        FoldRow{"CountedAcrossPieces",
                {Continuations(60, 10), Continuations(60, 10)},
                ReplyFold::kTooLong,
                kReplyLineCountLimit - 1},
        FoldRow{"ALineOneOctetTooLong",
                {"250-" + std::string(kReplyLineLimit - 5, 'x') + "\r\n"},
                ReplyFold::kTooLong,
                0},
        FoldRow{"AnUnfinishedLineAlreadyTooLong",
                {"220 ", std::string(kReplyLineLimit / 2, 'x'), std::string(kReplyLineLimit, 'x')},
                ReplyFold::kTooLong,
                0},
        FoldRow{"ALongLastLineAfterShortOnes",
                {Continuations(3, 10), "250 " + std::string(kReplyLineLimit, 'x')},
                ReplyFold::kTooLong,
                3}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that goes on until the client has gone, within bounds of its own.
using Script = std::function<void(Peer&)>;

// `piece` each `every`, at most `most` times, until the client closes. The
// wait for the close is of whole milliseconds: below 2 ms it does not wait.
void SendUntilClosed(Peer& peer, const std::string& piece, std::chrono::milliseconds every,
                     int most) {
  for (int i = 0; i < most && !peer.ReadToClose(every); ++i) peer.Send(piece);
}

constexpr std::int32_t kTimeoutMs = 1000;

struct HostileRow {
  const char* name;
  bool ehlo;
  Script script;
  ErrorKey error;  // the way the one item ended
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

class SmtpHostileServerTest : public ::testing::TestWithParam<HostileRow> {};

// Whatever the server sends, the item ends, failed and named, in bounded
// memory and within the time-out.
TEST_P(SmtpHostileServerTest, EndsTheItemWithANamedFailure) {
  const HostileRow& row = GetParam();
  TempDir dir;
  ScriptedServer server(row.script);
  EngineOptions options = EngineRun::Options(kTimeoutMs);
  options.smtp.ehlo = row.ehlo;
  EngineRun run(options);
  run.Start(run.Page(server.Address(), dir.Write("m.eml", "Subject: t\r\n\r\nbody\r\n")));
  // Well within what the servers would go on for.
  ASSERT_TRUE(run.Finish(std::chrono::seconds(15)));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.engine().Statistics().errors, (std::map<ErrorKey, std::uint64_t>{{row.error, 1}}));
}

const std::string kGreeting = "220 hostile ESMTP\r\n";

INSTANTIATE_TEST_SUITE_P(Scripted, SmtpHostileServerTest,
                         ::testing::Values(
                             // 6.4 MB at most, every line kept unless the reply is bounded.
                             HostileRow{"EhloContinuationsNeverEnd", true,
                                        [](Peer& peer) {
                                          peer.Send(kGreeting);
                                          peer.ReadLine();
                                          SendUntilClosed(peer, Continuations(100, 64),
                                                          std::chrono::milliseconds(2), 1000);
                                        },
                                        ErrorKey{OutcomeKind::kTooLong, Phase::kEhlo, 0}},
                             HostileRow{"GreetingContinuationsNeverEnd", false,
                                        [](Peer& peer) {
                                          SendUntilClosed(peer, Continuations(100, 64),
                                                          std::chrono::milliseconds(2), 1000);
                                        },
                                        ErrorKey{OutcomeKind::kTooLong, Phase::kGreeting, 0}},
                             HostileRow{"GreetingLineNeverEnds", false,
                                        [](Peer& peer) {
                                          peer.Send("220 ");
                                          SendUntilClosed(peer, std::string(1000, 'x'),
                                                          std::chrono::milliseconds(2), 1000);
                                        },
                                        ErrorKey{OutcomeKind::kTooLong, Phase::kGreeting, 0}},
                             // A line each fifth of the time-out, each wait ending in time: the
                             // reply as a whole is late. Unbounded, it would end after 20 s.
                             HostileRow{"GreetingDripsALineAtATime", false,
                                        [](Peer& peer) {
                                          SendUntilClosed(peer, "220-still greeting\r\n",
                                                          std::chrono::milliseconds(kTimeoutMs / 5),
                                                          kReplyLineCountLimit - 2);
                                          peer.Send(kGreeting);
                                        },
                                        ErrorKey{OutcomeKind::kTimedOut, Phase::kGreeting, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

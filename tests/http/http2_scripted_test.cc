#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "stats/http2_reason.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/http2_frames.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;
using namespace testing::http2;  // the frames and their constants

constexpr std::int32_t kTimeoutMs = 20000;
constexpr std::chrono::seconds kRunLimit{10};

// What the server does with the request of the `n`th stream of a connection.
enum class Answer {
  kOk,            // 200 and a body
  kNotFound,      // 404 and a body
  kReset,         // RST_STREAM CANCEL
  kInternal,      // RST_STREAM INTERNAL_ERROR
  kRefused,       // RST_STREAM REFUSED_STREAM: not processed, for another try
  kGoAwayBefore,  // GOAWAY that keeps no stream, then close
  kGoAwayAfter,   // the response, then GOAWAY NO_ERROR keeping it, then close
  kNoEndStream,   // the header block and no end
  // New SETTINGS (one stream at a time, no header table) before the
  // response, which waits for the client's acknowledgement.
  kSettingsChanged,
};

struct ScriptCase {
  const char* name;
  // The answers of each connection's streams, by connection; the last repeats.
  std::vector<std::vector<Answer>> connections;
  int items;
  std::int32_t timeout_ms;
  std::int32_t finished;
  std::int32_t http_errors;
  // Each ending and its count.
  std::vector<std::pair<OutcomeKind, std::uint64_t>> kinds;
  // The code one failure must carry, 0: none asked.
  int code;
  std::size_t connections_made;
};

void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// `sent` adds up every byte sent.
void Serve(Peer& peer, const std::vector<Answer>& answers, std::atomic<std::int64_t>& sent) {
  if (!peer.ReadUntil(kPreface)) return;
  const auto send = [&](const std::string& bytes) {
    sent += static_cast<std::int64_t>(bytes.size());
    peer.Send(bytes);
  };
  send(Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, ""));
  std::uint32_t stream = 1;
  for (const Answer answer : answers) {
    if (!peer.ReadUntil(RequestOn(stream))) return;
    const std::string body = Frame(kData, kEndStream, stream, "hello");
    switch (answer) {
      case Answer::kOk:
        send(Frame(kHeaders, kEndHeaders, stream, kStatus200) + body);
        break;
      case Answer::kNotFound:
        send(Frame(kHeaders, kEndHeaders, stream, kStatus404) + body);
        break;
      case Answer::kReset:
        send(Frame(kRstStream, 0, stream, Word(kCancel)));
        break;
      case Answer::kInternal:
        send(Frame(kRstStream, 0, stream, Word(kInternalError)));
        break;
      case Answer::kRefused:
        send(Frame(kRstStream, 0, stream, Word(kRefusedStream)));
        break;
      case Answer::kGoAwayBefore:
        send(Frame(kGoAway, 0, 0, Word(0) + Word(0)));
        peer.ReadToClose();
        return;
      case Answer::kGoAwayAfter:
        send(Frame(kHeaders, kEndHeaders, stream, kStatus200) + body +
             Frame(kGoAway, 0, 0, Word(stream) + Word(0)));
        peer.ReadToClose();
        return;
      case Answer::kNoEndStream:
        send(Frame(kHeaders, kEndHeaders, stream, kStatus200));
        peer.ReadToClose(std::chrono::seconds(30));
        return;
      case Answer::kSettingsChanged: {
        const std::string settings = Setting(kMaxConcurrentStreams, 1) + Setting(kHeaderTable, 0);
        send(Frame(kSettings, 0, 0, settings));
        // Acknowledged as the first were: two acknowledgements in all.
        const std::string ack = Frame(kSettings, kAck, 0, "");
        const auto acks = [&] {
          std::size_t count = 0;
          for (std::size_t at = peer.Received().find(ack); at != std::string::npos;
               at = peer.Received().find(ack, at + 1)) {
            ++count;
          }
          return count;
        };
        while (acks() < 2) {
          if (!peer.ReadUntil(ack)) return;
        }
        send(Frame(kHeaders, kEndHeaders, stream, kStatus200) + body);
        break;
      }
    }
    stream += 2;
  }
  peer.ReadToClose();
}

class Http2ScriptedTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(Http2ScriptedTest, EachStreamIsAnItemThatEndsAsTheServerSaid) {
  const ScriptCase& c = GetParam();
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::int64_t> sent{0};
  ScriptedServer server([&](Peer& peer) {
    const std::size_t n = accepted++;
    Serve(peer, c.connections[std::min(n, c.connections.size() - 1)], sent);
  });
  EngineOptions options = EngineRun::Options(c.timeout_ms);
  options.http.http2 = true;
  EngineRun run(options);
  const auto started = std::chrono::steady_clock::now();
  run.StartHttp(server.Address(), "/index.html", c.items, 1);
  ASSERT_TRUE(run.Finish(kRunLimit));
  // A stream that never ends is bounded by the time-out, with room to spare.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(10 * c.timeout_ms));
  const CounterValues counters = run.counters();
  EXPECT_EQ(counters.Active, 0);
  EXPECT_EQ(counters.Finished, c.finished);
  EXPECT_EQ(counters.HttpErrors, c.http_errors);
  EXPECT_TRUE(server.WaitForConnections(c.connections_made));
  // Every byte received counts once, a refused connection's too.
  EXPECT_EQ(counters.Bytes, sent.load());
  const StatisticsSnapshot statistics = run.engine().Statistics();
  for (const auto& [kind, count] : c.kinds) {
    EXPECT_EQ(statistics.Count(kind), count) << OutcomeKindName(kind);
  }
  if (c.code != 0) {
    bool found = false;
    for (const auto& [key, count] : statistics.errors) found = found || key.code == c.code;
    EXPECT_TRUE(found) << "no failure with code " << c.code;
  }
  EXPECT_EQ(accepted.load(), c.connections_made);
}

using A = Answer;
INSTANTIATE_TEST_SUITE_P(
    Scripted, Http2ScriptedTest,
    ::testing::Values(ScriptCase{"OneConnectionCarriesEveryStream",
                                 {{A::kOk, A::kOk, A::kOk}},
                                 3,
                                 kTimeoutMs,
                                 3,
                                 0,
                                 {{OutcomeKind::kFinished, 3}},
                                 0,
                                 1},
                      ScriptCase{"ErrorStatusIsARefusal",
                                 {{A::kNotFound}},
                                 1,
                                 kTimeoutMs,
                                 1,
                                 1,
                                 {{OutcomeKind::kRejected, 1}},
                                 404,
                                 1},
                      ScriptCase{"RstStreamFailsOneItemAndTheConnectionGoesOn",
                                 {{A::kReset, A::kOk}},
                                 2,
                                 kTimeoutMs,
                                 2,
                                 0,
                                 {{OutcomeKind::kReset, 1}, {OutcomeKind::kFinished, 1}},
                                 kHttp2StreamReset + 8,
                                 1},
                      ScriptCase{"InternalErrorFailsOneItemAndTheConnectionGoesOn",
                                 {{A::kOk, A::kInternal, A::kOk}},
                                 3,
                                 kTimeoutMs,
                                 3,
                                 0,
                                 {{OutcomeKind::kReset, 1}, {OutcomeKind::kFinished, 2}},
                                 kHttp2StreamReset + 2,
                                 1},
                      ScriptCase{"RefusedStreamIsServedOnANewConnection",
                                 {{A::kRefused}, {A::kOk}},
                                 1,
                                 kTimeoutMs,
                                 1,
                                 0,
                                 {{OutcomeKind::kFinished, 1}},
                                 0,
                                 2},
                      ScriptCase{"RefusedStreamOnEveryTryFailsAfterThreeTries",
                                 {{A::kRefused}},
                                 1,
                                 kTimeoutMs,
                                 1,
                                 0,
                                 {{OutcomeKind::kReset, 1}},
                                 kHttp2StreamReset + 7,
                                 3},
                      ScriptCase{"GoAwayUnservedIsRetriedOnceOnANewConnection",
                                 {{A::kGoAwayBefore}, {A::kOk}},
                                 1,
                                 kTimeoutMs,
                                 1,
                                 0,
                                 {{OutcomeKind::kFinished, 1}},
                                 0,
                                 2},
                      ScriptCase{"GoAwayOnEveryTryFailsAfterThreeTries",
                                 {{A::kGoAwayBefore}},
                                 1,
                                 kTimeoutMs,
                                 1,
                                 0,
                                 {{OutcomeKind::kClosedEarly, 1}},
                                 kHttp2GoAway,
                                 3},
                      ScriptCase{"GoAwayAfterAResponseSendsTheNextItemToANewConnection",
                                 {{A::kGoAwayAfter}},
                                 3,
                                 kTimeoutMs,
                                 3,
                                 0,
                                 {{OutcomeKind::kFinished, 3}},
                                 0,
                                 3},
                      ScriptCase{"ChangedSettingsAreAcknowledgedAndTheConnectionGoesOn",
                                 {{A::kSettingsChanged, A::kOk, A::kOk}},
                                 3,
                                 kTimeoutMs,
                                 3,
                                 0,
                                 {{OutcomeKind::kFinished, 3}},
                                 0,
                                 1},
                      ScriptCase{"NoEndStreamTimesOut",
                                 {{A::kNoEndStream}},
                                 1,
                                 1000,
                                 1,
                                 0,
                                 {{OutcomeKind::kTimedOut, 1}},
                                 0,
                                 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The server lets no byte of the request's body in: the item waits for the
// window no longer than its time-out, and the run ends.
TEST(Http2Window, ABodyTheServerNeverLetsInTimesOut) {
  ScriptedServer server([&](Peer& peer) {
    if (!peer.ReadUntil(kPreface)) return;
    peer.Send(Frame(kSettings, 0, 0, Setting(kInitialWindow, 0)) + Frame(kSettings, kAck, 0, ""));
    // HEADERS without END_STREAM: a body is to follow.
    if (!peer.ReadUntil(std::string("\x01\x04", 2) + Word(1))) return;
    peer.ReadToClose(std::chrono::seconds(30));
  });
  EngineOptions options = EngineRun::Options(1000);
  options.http.http2 = true;
  options.http.method = "POST";
  options.http.body = std::string(100, 'x');
  EngineRun run(options);
  const auto started = std::chrono::steady_clock::now();
  run.StartHttp(server.Address(), "/form", 1, 1);
  ASSERT_TRUE(run.Finish(kRunLimit));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Finished, 1);
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kTimedOut), 1U);
  EXPECT_TRUE(server.WaitForConnections(1));
}

struct StreamsCase {
  const char* name;
  int items;
  int streams;
  // GOAWAY keeping the first stream only, once all are open: the others
  // go out again on a new connection.
  bool go_away;
  std::size_t connections_made;
  // A stream the server never answers, 0: none; its item times out alone.
  std::uint32_t silent = 0;
};

void PrintTo(const StreamsCase& c, std::ostream* os) { *os << c.name; }

class Http2StreamsTest : public ::testing::TestWithParam<StreamsCase> {};

// The server answers only once every stream of a round is open: a client
// that kept one stream at a time would wait for it until the time-out.
TEST_P(Http2StreamsTest, StreamsRunAtOnceOnOneConnection) {
  const StreamsCase& c = GetParam();
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> widest{0};  // the most streams open together
  ScriptedServer server([&](Peer& peer) {
    const bool first = accepted++ == 0;
    if (!peer.ReadUntil(kPreface)) return;
    peer.Send(Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, ""));
    std::uint32_t next = 1;
    for (;;) {
      std::vector<std::uint32_t> open;
      for (int i = 0; i < c.streams; ++i, next += 2) {
        if (!peer.ReadUntil(RequestOn(next), nullptr, std::chrono::seconds(2))) break;
        open.push_back(next);
      }
      if (open.empty()) break;
      if (open.size() > widest) widest = open.size();
      std::string answer;
      for (const std::uint32_t stream : open) {
        if (stream == c.silent) continue;
        answer += OkOn(stream);
        if (c.go_away && first) {
          answer += Frame(kGoAway, 0, 0, Word(stream) + Word(0));
          break;
        }
      }
      peer.Send(answer);
      if (c.go_away && first) break;
    }
    peer.ReadToClose();
  });
  EngineOptions options = EngineRun::Options(c.silent != 0 ? 1000 : kTimeoutMs);
  options.http.http2 = true;
  options.http.streams = c.streams;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/index.html", c.items, 1);
  ASSERT_TRUE(run.Finish(kRunLimit));
  const CounterValues counters = run.counters();
  EXPECT_EQ(counters.Active, 0);
  EXPECT_EQ(counters.Finished, c.items);
  const std::uint64_t timed_out = c.silent != 0 ? 1 : 0;
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kFinished),
            static_cast<std::uint64_t>(c.items) - timed_out);
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kTimedOut), timed_out);
  EXPECT_EQ(accepted.load(), c.connections_made);
  // Only the items that opened a connection have a connect of their own.
  if (!c.go_away) {
    const StatisticsSnapshot statistics = run.engine().Statistics();
    EXPECT_EQ(statistics.phases[static_cast<std::size_t>(Phase::kConnect)].Count(),
              c.connections_made);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, Http2StreamsTest,
    ::testing::Values(StreamsCase{"ThreeAtOnce", 9, 3, false, 1},
                      StreamsCase{"GoAwaySendsTheUnservedToANewConnection", 6, 3, true, 2},
                      StreamsCase{"AStreamNeverAnsweredTimesOutAlone", 3, 3, false, 1, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

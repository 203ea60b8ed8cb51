// HTTP/2 connections against scripted servers that break the protocol,
// refuse every stream, answer late or allow one stream at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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

using Clock = std::chrono::steady_clock;

// Long enough that an item waiting for it would outlast the run's limit.
constexpr std::int32_t kLongTimeoutMs = 60000;
constexpr std::chrono::seconds kRunLimit{10};

// The items a run's statistics hold of `kind` with `code`, in any phase.
std::uint64_t ErrorsWith(const StatisticsSnapshot& statistics, OutcomeKind kind, int code) {
  std::uint64_t count = 0;
  for (const auto& [key, n] : statistics.errors) {
    if (key.kind == kind && key.code == code) count += n;
  }
  return count;
}

// The error code of the first GOAWAY among the frames `peer` received; -1: none.
std::int64_t GoAwayCode(Peer& peer) {
  FrameReader frames(peer);
  while (const auto frame = frames.Next(Clock::now())) {
    if (frame->type == kGoAway && frame->payload.size() >= 8) {
      const auto byte = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(frame->payload[i]));
      };
      return byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7);
    }
  }
  return -1;
}

// A connection error this side must detect (RFC 9113, section 5.4.1), sent
// once every item's stream is open.
struct ConnectionErrorCase {
  const char* name;
  // What the server sends instead of its answers.
  std::string bytes;
  // Sent where the server's preface belongs, before any stream; otherwise
  // once every item's stream is open.
  bool instead_of_preface;
  int code;
  // The code of the client's GOAWAY; none: not asked (of an HTTP/1 server).
  std::optional<std::int64_t> go_away;
};

void PrintTo(const ConnectionErrorCase& c, std::ostream* os) { *os << c.name; }

class Http2ConnectionErrorTest : public ::testing::TestWithParam<ConnectionErrorCase> {};

// The server then stays silent: an item left waiting for it would end only
// at the time-out, long after the run's limit.
TEST_P(Http2ConnectionErrorTest, EveryItemOnTheConnectionFailsAtOnceWithItsCode) {
  const ConnectionErrorCase& c = GetParam();
  constexpr int kItems = 3;
  std::atomic<std::size_t> accepted{0};
  std::atomic<bool> closed{false};
  std::atomic<std::int64_t> go_away{-1};
  ScriptedServer server([&](Peer& peer) {
    ++accepted;
    if (!peer.ReadUntil(kPreface)) return;
    if (!c.instead_of_preface) {
      peer.Send(Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, ""));
      for (std::uint32_t stream = 1; stream < 2 * kItems; stream += 2) {
        if (!peer.ReadUntil(RequestOn(stream))) return;
      }
    }
    peer.Send(c.bytes);
    // Closed at once, long before the time-out.
    closed = peer.ReadToClose(std::chrono::seconds(5));
    go_away = GoAwayCode(peer);
  });
  EngineOptions options = EngineRun::Options(kLongTimeoutMs);
  options.http.http2 = true;
  options.http.streams = kItems;
  options.failed_items_finish = true;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/index.html", kItems, 1);
  ASSERT_TRUE(run.Finish(kRunLimit));
  EXPECT_TRUE(server.WaitForConnections(1));
  const CounterValues counters = run.counters();
  EXPECT_EQ(counters.Active, 0);
  EXPECT_EQ(counters.Finished, kItems);
  const StatisticsSnapshot statistics = run.engine().Statistics();
  EXPECT_EQ(statistics.Count(OutcomeKind::kTimedOut), 0U);
  EXPECT_EQ(statistics.Count(OutcomeKind::kFailed), static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(ErrorsWith(statistics, OutcomeKind::kFailed, c.code),
            static_cast<std::uint64_t>(kItems));
  EXPECT_TRUE(Http2Reason(OutcomeKind::kFailed, c.code).has_value());
  EXPECT_TRUE(closed.load()) << "the client kept the connection";
  if (c.go_away) {
    EXPECT_EQ(go_away.load(), *c.go_away) << "-1: no GOAWAY";
  }
  EXPECT_EQ(accepted.load(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, Http2ConnectionErrorTest,
    ::testing::Values(
        // Promised stream 2, asking GET / over http.
        ConnectionErrorCase{"PushPromiseThoughPushIsOff",
                            Frame(kPushPromise, kEndHeaders, 1, Word(2) + "\x82\x86\x84"), false,
                            kHttp2PushPromise, kProtocolError},
        ConnectionErrorCase{"DataOnAStreamNeverOpened", Frame(kData, 0, 99, "hello"), false,
                            kHttp2IdleStreamData, kProtocolError},
        ConnectionErrorCase{"FrameOverTheMaximumFrameSize",
                            Frame(kHeaders, kEndHeaders, 1, kStatus200) +
                                Frame(kData, 0, 1, std::string(16385, 'x')),
                            false, kHttp2FrameTooLarge, kFrameSizeError},
        ConnectionErrorCase{"Http11StatusLineForThePreface",
                            "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
                            kHttp2AnsweredHttp1 + 1, std::nullopt},
        ConnectionErrorCase{"Http10StatusLineForThePreface",
                            "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n", true,
                            kHttp2AnsweredHttp1, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A server that serves nothing on any connection.
enum class Refusal {
  kGoAwayKeepingNone,  // GOAWAY with last stream id 0 once the first request came
  kRefusedStreams,     // RST_STREAM REFUSED_STREAM for every request
};

struct RefusalCase {
  const char* name;
  Refusal refusal;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Http2RefusingServerTest : public ::testing::TestWithParam<RefusalCase> {};

// Each connection that serves nothing is a failed connect: the run ends at
// the limit of those, after about as many connections, not one per item.
TEST_P(Http2RefusingServerTest, EachConnectionIsAFailedConnectUpToTheLimit) {
  const RefusalCase& c = GetParam();
  constexpr int kLimit = 5;
  constexpr int kThreads = 2;
  std::atomic<std::size_t> accepted{0};
  ScriptedServer server([&](Peer& peer) {
    ++accepted;
    if (!peer.ReadUntil(kPreface)) return;
    peer.Send(Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, ""));
    if (c.refusal == Refusal::kGoAwayKeepingNone) {
      peer.ReadUntil(RequestOn(1), nullptr, std::chrono::seconds(2));
      peer.Send(Frame(kGoAway, 0, 0, Word(0) + Word(0)));
    } else {
      for (std::uint32_t stream = 1; peer.ReadUntil(RequestOn(stream)); stream += 2) {
        peer.Send(Frame(kRstStream, 0, stream, Word(kRefusedStream)));
      }
    }
    peer.ReadToClose();
  });
  EngineOptions options = EngineRun::Options(kLongTimeoutMs);
  options.http.http2 = true;
  options.http.streams = 4;
  options.failed_items_finish = true;
  options.connect_failure_limit = kLimit;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/index.html", 200, kThreads);
  // Room for a back-off that grows between the connections.
  ASSERT_TRUE(run.Finish(std::chrono::seconds(30)));
  EXPECT_TRUE(run.engine().ConnectFailureLimitReached());
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kTimedOut), 0U);
  EXPECT_GE(accepted.load(), static_cast<std::size_t>(kLimit));
  EXPECT_LE(accepted.load(), static_cast<std::size_t>(kLimit + kThreads));
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, Http2RefusingServerTest,
    ::testing::Values(RefusalCase{"GoAwayKeepingNoStream", Refusal::kGoAwayKeepingNone},
                      RefusalCase{"RefusedStreamForEveryRequest", Refusal::kRefusedStreams}),
    [](const auto& info) { return std::string(info.param.name); });

// What a timed server saw, over all its connections.
struct Served {
  std::mutex lock;
  std::size_t requests = 0;
  // The most streams open at once on one connection.
  std::size_t widest = 0;
  // Streams opened, once the client had acknowledged the server's
  // SETTINGS, while its limit of streams was open already.
  std::size_t over_limit = 0;
};

// Answers each request `delay` after it came, however many are open: its
// deadline, not a wait of its own. `limit` is the SETTINGS_MAX_CONCURRENT_STREAMS
// it announces; 0: none.
void AnswerAfter(Peer& peer, std::chrono::milliseconds delay, std::uint32_t limit, Served& served) {
  // Before the client's preface, so the limit is known as early as can be.
  peer.Send(Frame(kSettings, 0, 0, limit > 0 ? Setting(kMaxConcurrentStreams, limit) : ""));
  if (!peer.ReadUntil(kPreface)) return;
  FrameReader frames(peer);
  struct Due {
    Clock::time_point at;
    std::uint32_t stream;
  };
  std::deque<Due> due;  // by arrival, so by deadline too
  bool acknowledged = false;
  std::size_t widest = 0;
  std::size_t over_limit = 0;
  std::size_t requests = 0;
  for (;;) {
    std::string answers;
    for (; !due.empty() && due.front().at <= Clock::now(); due.pop_front()) {
      answers += OkOn(due.front().stream);
    }
    if (!answers.empty()) peer.Send(answers);
    const auto frame =
        frames.Next(due.empty() ? Clock::now() + std::chrono::seconds(10) : due.front().at);
    if (!frame) {
      if (peer.Closed() || due.empty()) break;
      continue;
    }
    if (frame->type == kHeaders) {
      if (acknowledged && limit > 0 && due.size() >= limit) ++over_limit;
      ++requests;
      due.push_back({Clock::now() + delay, frame->stream});
      widest = std::max(widest, due.size());
    } else if (frame->type == kSettings) {
      if ((frame->flags & kAck) != 0) {
        acknowledged = true;
      } else {
        peer.Send(Frame(kSettings, kAck, 0, ""));
      }
    } else if (frame->type == kPing && (frame->flags & kAck) == 0) {
      peer.Send(Frame(kPing, kAck, 0, frame->payload));
    }
  }
  std::lock_guard hold(served.lock);
  served.requests += requests;
  served.widest = std::max(served.widest, widest);
  served.over_limit += over_limit;
}

// --threads counts connections, --streams the items each carries at once:
// ten connections, each with ten streams open as long as items are left.
TEST(Http2Connections, TheThreadLimitCountsConnectionsEachWithItsStreams) {
  constexpr int kThreads = 10;
  constexpr int kStreams = 10;
  constexpr int kItems = 400;
  std::atomic<std::size_t> accepted{0};
  Served served;
  ScriptedServer server([&](Peer& peer) {
    ++accepted;
    AnswerAfter(peer, std::chrono::milliseconds(300), 0, served);
  });
  EngineOptions options = EngineRun::Options(kLongTimeoutMs);
  options.http.http2 = true;
  options.http.streams = kStreams;
  options.failed_items_finish = true;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/index.html", kItems, kThreads);
  // Four rounds of 300 ms at full width; one connection alone would take twelve seconds.
  ASSERT_TRUE(run.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Finished, kItems);
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kFinished),
            static_cast<std::uint64_t>(kItems));
  EXPECT_TRUE(server.WaitForConnections(kThreads));
  EXPECT_EQ(accepted.load(), static_cast<std::size_t>(kThreads));
  std::lock_guard hold(served.lock);
  EXPECT_EQ(served.requests, static_cast<std::size_t>(kItems));
  EXPECT_LE(served.widest, static_cast<std::size_t>(kStreams));
}

// The server allows one stream at a time: the items beyond it wait for a
// stream in the queue phase, and their header phase starts only once they
// have one.
TEST(Http2Connections, AnItemWaitingForAStreamTheServerAllowsIsInTheQueuePhase) {
  constexpr int kItems = 10;
  std::atomic<std::size_t> accepted{0};
  Served served;
  ScriptedServer server([&](Peer& peer) {
    ++accepted;
    AnswerAfter(peer, std::chrono::milliseconds(200), 1, served);
  });
  EngineOptions options = EngineRun::Options(kLongTimeoutMs);
  options.http.http2 = true;
  options.http.streams = 5;
  options.failed_items_finish = true;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/index.html", kItems, 1);
  ASSERT_TRUE(run.Finish(kRunLimit));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Finished, kItems);
  const StatisticsSnapshot statistics = run.engine().Statistics();
  EXPECT_EQ(statistics.Count(OutcomeKind::kFinished), static_cast<std::uint64_t>(kItems));
  const LatencyHistogram& queue = statistics.phases[static_cast<std::size_t>(Phase::kQueue)];
  const LatencyHistogram& header = statistics.phases[static_cast<std::size_t>(Phase::kHeader)];
  EXPECT_GT(queue.Count(), 0U);
  EXPECT_EQ(header.Count(), static_cast<std::uint64_t>(kItems));
  // The last in the queue waits for four answers before it; a header
  // phase that held that wait would be as long.
  EXPECT_LT(header.Max(), queue.Max());
  EXPECT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(accepted.load(), 1U);
  std::lock_guard hold(served.lock);
  EXPECT_EQ(served.requests, static_cast<std::size_t>(kItems));
  EXPECT_EQ(served.over_limit, 0U);
}

}  // namespace
}  // namespace brennick

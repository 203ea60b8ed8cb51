#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;

constexpr std::int32_t kTimeoutMs = 20000;
// Well below the time-out: no client may wait for it.
constexpr std::chrono::seconds kRunLimit{10};

struct RunResult {
  CounterValues counters;
  StatisticsSnapshot statistics;
  std::vector<std::string> transcripts;
};

HttpRequestOptions KeepAlive() {
  HttpRequestOptions options;
  options.keep_alive = true;
  return options;
}

// One run of `count` items over `threads` clients against `server`.
RunResult RunItems(ScriptedServer& server, const HttpRequestOptions& request, int count,
                   int threads = 1, const std::string& uri = "/index.html") {
  EngineOptions options = EngineRun::Options(kTimeoutMs);
  options.http = request;
  EngineRun run(options);
  run.StartHttp(server.Address(), uri, count, threads);
  EXPECT_TRUE(run.Finish(kRunLimit));
  RunResult result;
  result.counters = run.counters();
  result.statistics = run.engine().Statistics();
  EXPECT_EQ(result.counters.Active, 0);
  EXPECT_EQ(result.counters.Started, count);
  EXPECT_EQ(result.counters.SocketFailures, 0);
  return result;
}

std::vector<std::string> Transcripts(ScriptedServer& server, std::size_t connections) {
  EXPECT_TRUE(server.WaitForConnections(connections));
  return server.Transcripts();
}

struct RequestCase {
  const char* name;
  HttpRequestOptions options;
  std::string expected;  // "{host}" stands for the Host field
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

HttpRequestOptions With(bool keep_alive, std::string method, std::vector<std::string> headers,
                        std::optional<std::string> body) {
  HttpRequestOptions options;
  options.keep_alive = keep_alive;
  options.method = std::move(method);
  options.headers = std::move(headers);
  options.body = std::move(body);
  return options;
}

class HttpRequestBytesTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(HttpRequestBytesTest, GoOutExactly) {
  const RequestCase& c = GetParam();
  std::string expected = c.expected;
  ScriptedServer server([&](Peer& peer) {
    peer.ReadUntil(expected.substr(expected.size() - 4));
    peer.Close();
  });
  if (const std::size_t at = expected.find("{host}"); at != std::string::npos) {
    expected.replace(at, 6, server.Address());
  }
  const RunResult result = RunItems(server, c.options, 1);
  EXPECT_EQ(result.counters.Finished, 1);
  EXPECT_EQ(Transcripts(server, 1), std::vector<std::string>{expected});
}

INSTANTIATE_TEST_SUITE_P(
    OptionSets, HttpRequestBytesTest,
    ::testing::Values(
        RequestCase{"AllOff", {}, "GET /index.html HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        RequestCase{"KeepAlive", KeepAlive(), "GET /index.html HTTP/1.1\r\nHost: {host}\r\n\r\n"},
        RequestCase{"Method", With(false, "DELETE", {}, std::nullopt),
                    "DELETE /index.html HTTP/1.0\r\nHost: {host}\r\n\r\n"},
        RequestCase{"Headers", With(false, "GET", {"Accept: */*", "X-Run: 7"}, std::nullopt),
                    "GET /index.html HTTP/1.0\r\nHost: {host}\r\nAccept: */*\r\nX-Run: 7\r\n\r\n"},
        RequestCase{"OwnHost", With(false, "GET", {"Host: other.test"}, std::nullopt),
                    "GET /index.html HTTP/1.0\r\nHost: other.test\r\n\r\n"},
        RequestCase{"Body", With(false, "POST", {}, "a=1&b=22"),
                    "POST /index.html HTTP/1.0\r\nHost: {host}\r\nContent-Length: 8\r\n\r\n"
                    "a=1&b=22"},
        RequestCase{"EmptyBody", With(false, "PUT", {}, ""),
                    "PUT /index.html HTTP/1.0\r\nHost: {host}\r\nContent-Length: 0\r\n\r\n"},
        RequestCase{"Everything", With(true, "PATCH", {"Content-Type: text/plain"}, "body!"),
                    "PATCH /index.html HTTP/1.1\r\nHost: {host}\r\nContent-Type: text/plain\r\n"
                    "Content-Length: 5\r\n\r\nbody!"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FramingCase {
  const char* name;
  std::vector<std::string> sends;  // one send each
  bool close_after;                // else the server waits for the client to close
  OutcomeKind kind;
  std::int32_t http_errors;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class HttpKeepAliveFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HttpKeepAliveFramingTest, OneResponseIsOneItemWithAllItsBytes) {
  const FramingCase& c = GetParam();
  std::int64_t sent = 0;
  for (const std::string& part : c.sends) sent += static_cast<std::int64_t>(part.size());
  ScriptedServer server([&c](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    for (const std::string& part : c.sends) peer.Send(part);
    if (c.close_after) {
      peer.Close();
    } else {
      peer.ReadToClose();
    }
  });
  const RunResult result = RunItems(server, KeepAlive(), 1);
  EXPECT_EQ(result.counters.Finished, 1);
  EXPECT_EQ(result.counters.Bytes, sent);
  EXPECT_EQ(result.counters.HttpErrors, c.http_errors);
  EXPECT_EQ(result.statistics.Count(c.kind), 1u);
}

std::vector<std::string> Bytewise(const std::string& text) {
  std::vector<std::string> parts;
  for (char ch : text) parts.emplace_back(1, ch);
  return parts;
}

const std::string kChunkedHeader = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kChunkedBody =
    "4;lang=en\r\nWiki\r\n5\r\npedia\r\n0\r\nExpires: never\r\nX-Sum: 9\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Scripted, HttpKeepAliveFramingTest,
    ::testing::Values(
        FramingCase{"ContentLength",
                    {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
                    false,
                    OutcomeKind::kFinished,
                    0},
        FramingCase{"ChunkedWithExtensionsAndTrailers",
                    {kChunkedHeader + kChunkedBody},
                    false,
                    OutcomeKind::kFinished,
                    0},
        FramingCase{"ChunkedSplitAcrossReads", Bytewise(kChunkedHeader + kChunkedBody), false,
                    OutcomeKind::kFinished, 0},
        FramingCase{"ChunkedInTwoParts",
                    {kChunkedHeader + "4\r\nWi", "ki\r\n0\r\n\r\n"},
                    false,
                    OutcomeKind::kFinished,
                    0},
        FramingCase{"ConnectionClose",
                    {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", "to the end"},
                    true,
                    OutcomeKind::kFinished,
                    0},
        FramingCase{"HostileChunkSize",
                    {kChunkedHeader + "FFFFFFFFFFFFFFFFFFFFFFFF\r\n"},
                    false,
                    OutcomeKind::kFailed,
                    0},
        FramingCase{"ChunkWithoutCrLf",
                    {kChunkedHeader + "4\r\nWikiX\r\n0\r\n\r\n"},
                    false,
                    OutcomeKind::kFailed,
                    0},
        FramingCase{"OverlongChunkLine",
                    {kChunkedHeader + "4;" + std::string(5000, 'x') + "\r\n"},
                    false,
                    OutcomeKind::kFailed,
                    0},
        FramingCase{
            "ChunkedCutShort", {kChunkedHeader + "9\r\nshort"}, true, OutcomeKind::kClosedEarly, 0},
        FramingCase{"ErrorStatus",
                    {"HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"},
                    false,
                    OutcomeKind::kRejected,
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789";
const auto kResponseBytes = static_cast<std::int64_t>(kResponse.size());

TEST(HttpKeepAlive, OneConnectionCarriesEveryItem) {
  constexpr int kItems = 25;
  ScriptedServer server([](Peer& peer) {
    while (peer.ReadUntil("\r\n\r\n")) peer.Send(kResponse);
  });
  const RunResult result = RunItems(server, KeepAlive(), kItems);
  EXPECT_EQ(result.counters.Finished, kItems);
  EXPECT_EQ(result.counters.Bytes, kItems * kResponseBytes);
  EXPECT_EQ(result.counters.HttpErrors, 0);
  EXPECT_EQ(result.statistics.Count(OutcomeKind::kFinished), static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(result.statistics.items.Count(), static_cast<std::uint64_t>(kItems));
  const std::vector<std::string> transcripts = Transcripts(server, 1);
  ASSERT_EQ(transcripts.size(), 1u);
  std::string expected;
  for (int i = 0; i < kItems; ++i) {
    expected += "GET /index.html HTTP/1.1\r\nHost: " + server.Address() + "\r\n\r\n";
  }
  EXPECT_EQ(transcripts[0], expected);
}

TEST(HttpKeepAlive, EachClientKeepsItsOwnConnection) {
  constexpr int kItems = 60;
  constexpr int kThreads = 4;
  ScriptedServer server([](Peer& peer) {
    while (peer.ReadUntil("\r\n\r\n")) peer.Send(kResponse);
  });
  const RunResult result = RunItems(server, KeepAlive(), kItems, kThreads);
  EXPECT_EQ(result.counters.Finished, kItems);
  EXPECT_EQ(result.counters.Bytes, kItems * kResponseBytes);
  // A slow start may find the plan used up before its last client.
  std::size_t accepted = kThreads;
  while (accepted > 1 && !server.WaitForAccepted(accepted, std::chrono::milliseconds(0))) {
    --accepted;
  }
  EXPECT_FALSE(server.WaitForAccepted(kThreads + 1, std::chrono::milliseconds(0)));
  std::size_t requests = 0;
  for (const std::string& transcript : Transcripts(server, accepted)) {
    for (std::size_t at = 0; (at = transcript.find("GET ", at)) != std::string::npos; ++at) {
      ++requests;
    }
  }
  EXPECT_EQ(requests, static_cast<std::size_t>(kItems));
}

struct ServerEndCase {
  const char* name;
  // The last response of a connection says Connection: close; else the
  // server closes silently once it is idle.
  bool says_close;
};

class HttpKeepAliveServerEndTest : public ::testing::TestWithParam<ServerEndCase> {};

TEST_P(HttpKeepAliveServerEndTest, TheNextItemGoesOutOnANewConnection) {
  constexpr int kItems = 10;
  constexpr int kPerConnection = 3;
  const bool says_close = GetParam().says_close;
  const std::string closing =
      "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10\r\n\r\n0123456789";
  ScriptedServer server([&](Peer& peer) {
    for (int i = 1; i <= kPerConnection; ++i) {
      if (!peer.ReadUntil("\r\n\r\n")) return;
      peer.Send(says_close && i == kPerConnection ? closing : kResponse);
    }
    peer.Close();
  });
  const RunResult result = RunItems(server, KeepAlive(), kItems);
  EXPECT_EQ(result.counters.Finished, kItems);
  const std::int64_t closings = says_close ? kItems / kPerConnection : 0;
  EXPECT_EQ(result.counters.Bytes,
            kItems * kResponseBytes +
                closings * static_cast<std::int64_t>(closing.size() - kResponse.size()));
  EXPECT_EQ(result.counters.HttpErrors, 0);
  EXPECT_EQ(result.statistics.Count(OutcomeKind::kFinished), static_cast<std::uint64_t>(kItems));
  const std::size_t connections = (kItems + kPerConnection - 1) / kPerConnection;
  EXPECT_EQ(Transcripts(server, connections).size(), connections);
  EXPECT_FALSE(server.WaitForAccepted(connections + 1, std::chrono::milliseconds(0)));
}

INSTANTIATE_TEST_SUITE_P(Ends, HttpKeepAliveServerEndTest,
                         ::testing::Values(ServerEndCase{"ConnectionClose", true},
                                           ServerEndCase{"IdleClose", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpKeepAlive, AResponseWithoutLengthEndsTheConnection) {
  ScriptedServer server([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.1 200 OK\r\n\r\nto the end");
    peer.Close();
  });
  const RunResult result = RunItems(server, KeepAlive(), 3);
  EXPECT_EQ(result.counters.Finished, 3);
  EXPECT_EQ(Transcripts(server, 3).size(), 3u);
}

TEST(HttpUrlList, ItemsTakeTheUrisInTurn) {
  for (const bool keep_alive : {false, true}) {
    HttpRequestOptions options;
    options.keep_alive = keep_alive;
    options.urls = {"/a", "/b?x=1", "/c"};
    ScriptedServer server([](Peer& peer) {
      while (peer.ReadUntil("\r\n\r\n")) {
        peer.Send("HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
      }
    });
    constexpr int kItems = 7;
    const RunResult result = RunItems(server, options, kItems);
    EXPECT_EQ(result.counters.Finished, kItems);
    std::string all;
    for (const std::string& t : Transcripts(server, keep_alive ? 1 : kItems)) all += t;
    std::string expected;
    for (const char* uri : {"/a", "/b?x=1", "/c", "/a", "/b?x=1", "/c", "/a"}) {
      expected += "GET " + std::string(uri) + (keep_alive ? " HTTP/1.1" : " HTTP/1.0") +
                  "\r\nHost: " + server.Address() + "\r\n\r\n";
    }
    EXPECT_EQ(all, expected) << (keep_alive ? "kept" : "one a connection");
  }
}

TEST(HttpKeepAlive, EveryItemOfAConnectionSendsTheBody) {
  HttpRequestOptions options = With(true, "POST", {"Content-Type: text/plain"}, "0123456789");
  ScriptedServer server([](Peer& peer) {
    while (peer.ReadUntil("\r\n\r\n") && peer.ReadUntil("0123456789")) {
      peer.Send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
    }
  });
  const RunResult result = RunItems(server, options, 4);
  EXPECT_EQ(result.counters.Finished, 4);
  const std::string one = "POST /index.html HTTP/1.1\r\nHost: " + server.Address() +
                          "\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n0123456789";
  EXPECT_EQ(Transcripts(server, 1), std::vector<std::string>{one + one + one + one});
}

}  // namespace
}  // namespace brennick

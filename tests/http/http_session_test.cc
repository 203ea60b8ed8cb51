#include <gtest/gtest.h>

#include "http/http_response.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::RefusingPort;
using testing::ScriptedServer;

const std::string kOkHeader = "HTTP/1.0 200 OK\r\nServer: scripted\r\n";

struct HttpOutcome {
  std::string request;
  std::int32_t finished = 0;
  std::int32_t http_errors = 0;
  std::int32_t failed = 0;
  std::int64_t bytes = 0;
  std::string port;
};

HttpOutcome RunOneGet(const ScriptedServer::Script& script, const std::string& uri = "/index.html",
                      std::int32_t timeout_ms = 20000, bool by_name = false) {
  ScriptedServer server([&script](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    script(peer);
  });
  EngineRun run(timeout_ms);
  const std::string host = (by_name ? "localhost:" : "127.0.0.1:") + std::to_string(server.Port());
  run.StartHttp(host, uri, 1);
  // Well below the time-out: the client must not wait for it.
  EXPECT_TRUE(run.Finish(std::chrono::seconds(10)));
  EXPECT_TRUE(server.WaitForConnections(1));
  HttpOutcome outcome;
  outcome.port = std::to_string(server.Port());
  if (!server.Transcripts().empty()) outcome.request = server.Transcripts().front();
  outcome.finished = run.counters().Finished;
  outcome.http_errors = run.counters().HttpErrors;
  outcome.failed = run.counters().Failed;
  outcome.bytes = run.counters().Bytes;
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Started, 1);
  return outcome;
}

TEST(HttpRequest, GoesOutAsTypedWithTheHostAsGiven) {
  const auto reply_nothing = [](Peer& peer) { peer.Close(); };
  const HttpOutcome by_address = RunOneGet(reply_nothing);
  EXPECT_EQ(by_address.request,
            "GET /index.html HTTP/1.0\r\nHost: 127.0.0.1:" + by_address.port + "\r\n\r\n");

  const HttpOutcome by_name = RunOneGet(reply_nothing, "/a?b=c", 20000, true);
  EXPECT_EQ(by_name.request, "GET /a?b=c HTTP/1.0\r\nHost: localhost:" + by_name.port + "\r\n\r\n");

  const HttpOutcome empty_uri = RunOneGet(reply_nothing, "");
  EXPECT_EQ(empty_uri.request, "GET  HTTP/1.0\r\nHost: 127.0.0.1:" + empty_uri.port + "\r\n\r\n");
  EXPECT_EQ(empty_uri.finished, 1);
  // No status line at all: no HTTP error, but no success either.
  EXPECT_EQ(empty_uri.http_errors, 0);
  EXPECT_EQ(empty_uri.failed, 1);
}

struct ResponseCase {
  const char* name;
  std::vector<std::string> sends;  // one send each, the server's socket without delay
  bool close_after;                // or keep it open until the client closes
  std::int64_t bytes;
  std::int32_t http_errors;
  // Items that did not succeed: every byte the framing promised, a status below 400.
  std::int32_t failed;
};

void PrintTo(const ResponseCase& c, std::ostream* os) { *os << c.name; }

class HttpResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(HttpResponseTest, CountsEveryByteOnceAndStopsWhereTheBodyEnds) {
  const ResponseCase& c = GetParam();
  const HttpOutcome outcome = RunOneGet([&c](Peer& peer) {
    for (const std::string& part : c.sends) peer.Send(part);
    if (c.close_after) peer.Close();
  });
  EXPECT_EQ(outcome.finished, 1);
  EXPECT_EQ(outcome.bytes, c.bytes);
  EXPECT_EQ(outcome.http_errors, c.http_errors);
  EXPECT_EQ(outcome.failed, c.failed);
}

std::vector<std::string> Bytewise(const std::string& text) {
  std::vector<std::string> parts;
  for (char ch : text) parts.emplace_back(1, ch);
  return parts;
}

const std::string kLength100 = kOkHeader + "Content-Length: 100\r\n\r\n";
const std::string kNoBlankLine = "HTTP/1.0 200 OK\r\n" + std::string(70000, 'h');

INSTANTIATE_TEST_SUITE_P(
    Scripted, HttpResponseTest,
    ::testing::Values(
        ResponseCase{"LengthReachedInOneRead",
                     {kLength100 + std::string(100, 'b')},
                     false,
                     static_cast<std::int64_t>(kLength100.size() + 100),
                     0,
                     0},
        ResponseCase{"LengthReachedLater",
                     {kLength100 + std::string(40, 'b'), std::string(60, 'b')},
                     false,
                     static_cast<std::int64_t>(kLength100.size() + 100),
                     0,
                     0},
        ResponseCase{"HeaderSplitOverManyReads", Bytewise(kLength100 + std::string(100, 'b')),
                     false, static_cast<std::int64_t>(kLength100.size() + 100), 0, 0},
        ResponseCase{"NameCaseAndSpaces",
                     {kOkHeader + "content-LENGTH: \t 5 \r\n\r\nfive!"},
                     false,
                     static_cast<std::int64_t>(kOkHeader.size() + 29),
                     0,
                     0},
        ResponseCase{"LengthZero",
                     {kOkHeader + "Content-Length: 0\r\n\r\n"},
                     false,
                     static_cast<std::int64_t>(kOkHeader.size() + 21),
                     0,
                     0},
        ResponseCase{"NoLengthReadsToClose",
                     {kOkHeader + "\r\n" + std::string(5000, 'b')},
                     true,
                     static_cast<std::int64_t>(kOkHeader.size() + 5002),
                     0,
                     0},
        ResponseCase{"NegativeLengthIgnored",
                     {kOkHeader + "Content-Length: -5\r\n\r\n", "body"},
                     true,
                     static_cast<std::int64_t>(kOkHeader.size() + 22 + 4),
                     0,
                     0},
        ResponseCase{"LengthOnlyInTheBody",
                     {kOkHeader + "\r\nContent-Length: 1\r\n", "more"},
                     true,
                     static_cast<std::int64_t>(kOkHeader.size() + 21 + 4),
                     0,
                     0},
        ResponseCase{"ClosedBeforeTheLength",
                     {kOkHeader + "Content-Length: 10000\r\n\r\n" + std::string(2048, 'b')},
                     true,
                     static_cast<std::int64_t>(kOkHeader.size() + 25 + 2048),
                     0,
                     1},
        ResponseCase{"HeaderBlockWithoutEnd",
                     {kNoBlankLine},
                     true,
                     static_cast<std::int64_t>(kNoBlankLine.size()),
                     0,
                     0},
        ResponseCase{"ErrorStatus",
                     {"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!"},
                     false,
                     48,
                     1,
                     1},
        ResponseCase{"NoStatusLine", {"220 mail server here\r\n\r\n"}, true, 24, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpSession, ASilentServerCountsAsFinishedWithNoBytes) {
  const HttpOutcome outcome =
      RunOneGet([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); }, "/", 300);
  EXPECT_EQ(outcome.finished, 1);
  EXPECT_EQ(outcome.bytes, 0);
  EXPECT_EQ(outcome.http_errors, 0);
  EXPECT_EQ(outcome.failed, 1);
}

TEST(HttpSession, ARefusedConnectIsNotFinished) {
  RefusingPort refusing;
  EngineRun run(1000);
  run.StartHttp(refusing.Address(), "/", 3, 1);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Started, 0);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);
}

TEST(HttpResponse, HeaderHelpers) {
  EXPECT_EQ(HeaderValue("HTTP/1.0 200 OK\r\nContent-Length: 12\r\n\r\n", "content-length: "), "12");
  EXPECT_EQ(HeaderValue("X-Content-Length: 7\r\n", "Content-Length: "), "7");
  EXPECT_EQ(HeaderValue("Content-Length:7\r\n", "Content-Length: "), "");
  EXPECT_EQ(HeaderValue("A: 1\r\nB: 2\r\n", "1\r\nB:"), " 2");
  EXPECT_EQ(HeaderValue("X\r\n", "X\r"), "\n");
  EXPECT_EQ(ContentLength("HTTP/1.0 200 OK\r\nX-Content-Length: 7\r\n\r\n"), std::nullopt);
  EXPECT_EQ(ContentLength("HTTP/1.0 200 OK\r\nContent-Length: 12abc\r\n\r\n"), std::nullopt);
  EXPECT_EQ(ContentLength("HTTP/1.0 200 OK\r\nContent-Length:12\r\n\r\n"), 12);
  EXPECT_TRUE(SuccessfulStatus("HTTP/1.1 304 Not Modified\r\n"));
  EXPECT_TRUE(SuccessfulStatus("HTTP/1.0 200\r\n"));
  EXPECT_FALSE(SuccessfulStatus("HTTP/1.0 400 Bad Request\r\n"));
  EXPECT_FALSE(SuccessfulStatus("HTTP/1.0 2000 OK\r\n"));
  EXPECT_FALSE(SuccessfulStatus("HTTP/x 200 OK\r\n"));
  EXPECT_FALSE(SuccessfulStatus("HTTP/1.0 200 OK"));  // no line end yet
}

TEST(HttpResponse, HostFieldCarriesTheNonDefaultPort) {
  EXPECT_EQ(HostField("mailhost", "", 8080, false), "mailhost:8080");
  EXPECT_EQ(HostField("mailhost", "", 80, false), "mailhost");
  EXPECT_EQ(HostField("", "10.0.0.5", 80, false), "10.0.0.5");
  EXPECT_EQ(HostField("", "10.0.0.5", 80, true), "10.0.0.5:80");
  EXPECT_EQ(HostField("web", "", 443, true), "web");
  EXPECT_EQ(HostField("", "::1", 8443, true), "[::1]:8443");
}

TEST(HttpRequest, AResponseCutShortByTheStopIsStoppedNotFinished) {
  ScriptedServer server([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    // Half the body, then nothing until the client goes.
    peer.Send(kOkHeader + "Content-Length: 10\r\n\r\nhello");
    peer.ReadToClose(std::chrono::seconds(30));
  });
  EngineRun run(30000);
  run.StartHttp(server.Address(), "/", 3, 3);
  ASSERT_TRUE(server.WaitForAccepted(3));
  // The stop may come before a client has read its half body; either way
  // none of the three has a whole response.
  run.engine().Stop();
  ASSERT_TRUE(run.Finish(std::chrono::seconds(10)));
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().HttpErrors, 0);
  EXPECT_EQ(run.counters().Active, 0);
  const StatisticsSnapshot stats = run.engine().Statistics();
  EXPECT_EQ(stats.Count(OutcomeKind::kStopped), 3u);
}

}  // namespace
}  // namespace brennick

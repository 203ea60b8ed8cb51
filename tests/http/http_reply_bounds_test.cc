#include <chrono>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "http/http_response_reader.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;

constexpr std::int32_t kTimeoutMs = 1000;
constexpr std::chrono::milliseconds kFifth{kTimeoutMs / 5};

// `piece` each `every`, at most `most` times, until the client closes. The
// wait for the close is of whole milliseconds: below 2 ms it does not wait.
void SendUntilClosed(Peer& peer, const std::string& piece, std::chrono::milliseconds every,
                     int most) {
  for (int i = 0; i < most && !peer.ReadToClose(every); ++i) peer.Send(piece);
}

struct HostileRow {
  const char* name;
  bool keep_alive;
  // What the server does once the request is in.
  std::function<void(Peer&)> answer;
  ErrorKey error;  // the way the one item ended
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

class HttpHostileServerTest : public ::testing::TestWithParam<HostileRow> {};

// A response is whole within the time-out, however it trickles, or its item
// ends there as timed out; a header block past its bound is named as such.
TEST_P(HttpHostileServerTest, EndsTheItemWithANamedFailure) {
  const HostileRow& row = GetParam();
  ScriptedServer server([&row](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    row.answer(peer);
  });
  EngineOptions options = EngineRun::Options(kTimeoutMs);
  options.http.keep_alive = row.keep_alive;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/", 1);
  // Well within what the servers would go on for.
  ASSERT_TRUE(run.Finish(std::chrono::seconds(15)));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.engine().Statistics().errors, (std::map<ErrorKey, std::uint64_t>{{row.error, 1}}));
}

const std::string kOk = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Scripted, HttpHostileServerTest,
    ::testing::Values(HostileRow{"BodyDripsAByteAtATime", false,
                                 [](Peer& peer) {
                                   peer.Send(kOk + "Content-Length: 1000\r\n\r\n");
                                   SendUntilClosed(peer, "x", kFifth, 999);
                                 },
                                 ErrorKey{OutcomeKind::kTimedOut, Phase::kResponseBody, 0}},
                      HostileRow{"HeaderDripsALineAtATime", false,
                                 [](Peer& peer) {
                                   peer.Send(kOk);
                                   SendUntilClosed(peer, "X-Slow: 1\r\n", kFifth, 1000);
                                 },
                                 ErrorKey{OutcomeKind::kTimedOut, Phase::kHeader, 0}},
                      HostileRow{"InterimResponsesNeverEnd", true,
                                 [](Peer& peer) {
                                   SendUntilClosed(peer, "HTTP/1.1 100 Continue\r\n\r\n", kFifth,
                                                   1000);
                                 },
                                 ErrorKey{OutcomeKind::kTimedOut, Phase::kHeader, 0}},
                      // Every read full, none waits: only the whole response's deadline ends it.
                      HostileRow{"ChunksStreamWithoutEnd", true,
                                 [](Peer& peer) {
                                   peer.Send(kOk + "Transfer-Encoding: chunked\r\n\r\n");
                                   std::string chunks;
                                   while (chunks.size() < 65536)
                                     chunks += "10\r\n0123456789abcdef\r\n";
                                   SendUntilClosed(peer, chunks, std::chrono::milliseconds(2),
                                                   60000);
                                 },
                                 ErrorKey{OutcomeKind::kTimedOut, Phase::kResponseBody, 0}},
                      HostileRow{"HeaderBlockPastItsBound", true,
                                 [](Peer& peer) {
                                   peer.Send(kOk + std::string(ResponseReader::kHeaderLimit, 'h'));
                                   peer.ReadToClose();
                                 },
                                 ErrorKey{OutcomeKind::kTooLong, Phase::kHeader, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

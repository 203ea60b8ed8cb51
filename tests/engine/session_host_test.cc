// Sessions against a host of the test's own, with no engine or dispatcher:
// every report a session makes to its run is read back in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/http2_client_thread.h"
#include "http/http_client_thread.h"
#include "runtime/thread_cache.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_transport.h"
#include "tests/support/http2_frames.h"

namespace brennick {
namespace {

using testing::FakeHost;
using testing::FaultScript;
using testing::FaultTransportFactory;
namespace h2 = testing::http2;

const std::string kResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

struct HostCase {
  const char* name;
  bool http2;
  FaultScript script;
  // Items the host holds beyond the first, which the client is made with.
  int more_items;
  // Plan positions counted finished, in order, and which of them failed.
  std::vector<std::int32_t> finished;
  std::vector<bool> failed;
  std::vector<OutcomeKind> outcomes;
  // Items the host still holds at the end.
  std::size_t left;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class SessionHostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(SessionHostTest, TheSessionReportsEachItemOnceAndThenEnds) {
  const HostCase& c = GetParam();
  EngineOptions options;
  options.client_timeout_ms = 1000;
  options.failed_items_finish = true;
  options.http.keep_alive = !c.http2;
  options.http.http2 = c.http2;
  auto transports = std::make_shared<FaultTransportFactory>(c.script);
  FakeHost host(options, transports);
  for (int i = 0; i < c.more_items; ++i) host.items.push_back("/" + std::to_string(i + 1));

  ClientArgs args;
  args.Test = TestKind::kHttp;
  args.HostName = "www.example.test";
  args.Address = "192.0.2.1";
  args.Port = 80;
  args.Item = "/0";
  args.Slot = PlanSlot{0, 0};
  {
    std::unique_ptr<FiberTask> client;
    if (c.http2) {
      client = std::make_unique<THTTP2ClientThread>(host, args);
    } else {
      client = std::make_unique<THTTPClientThread>(host, args);
    }
    EXPECT_EQ(host.alive, 1);
    WorkerStorage storage;
    client->Run(storage);
  }
  EXPECT_EQ(host.alive, 0);
  EXPECT_EQ(host.finished, c.finished);
  std::vector<bool> failed;
  for (const FinishedItem& item : host.finished_as) failed.push_back(item.failed);
  EXPECT_EQ(failed, c.failed);
  std::vector<OutcomeKind> outcomes;
  for (const ItemOutcome& outcome : host.outcomes) outcomes.push_back(outcome.kind);
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(host.items.size(), c.left);
  // One connection, opened and closed, and one successor in the client's place.
  EXPECT_EQ(host.opened, 1);
  EXPECT_EQ(host.closed, 1);
  EXPECT_EQ(host.successors, 1);
  EXPECT_TRUE(host.abandoned.empty());
  EXPECT_TRUE(transports->AllClosed());
}

FaultScript KeepAlive(int responses) {
  FaultScript script;
  for (int i = 0; i < responses; ++i) script.steps.push_back({"\r\n\r\n", kResponse});
  return script;
}

FaultScript CutSecond() {
  FaultScript script = KeepAlive(2);
  script.read_cut =
      testing::Cut{static_cast<std::int64_t>(kResponse.size()) + 10, {0, IoStatus::kReset, 10054}};
  return script;
}

FaultScript Http2Peer() {
  FaultScript script;
  const std::string response = h2::Frame(h2::kHeaders, h2::kEndHeaders, 1, h2::kStatus200) +
                               h2::Frame(h2::kData, h2::kEndStream, 1, "hello");
  script.steps = {
      {kPreface, h2::Frame(h2::kSettings, 0, 0, "") + h2::Frame(h2::kSettings, h2::kAck, 0, "")},
      {std::string("\x01\x05", 2) + h2::Word(1), response}};
  return script;
}

using K = OutcomeKind;
INSTANTIATE_TEST_SUITE_P(
    Host, SessionHostTest,
    ::testing::Values(
        HostCase{"KeepAliveCarriesEveryItem",
                 false,
                 KeepAlive(3),
                 2,
                 {0, 1, 2},
                 {false, false, false},
                 {K::kFinished, K::kFinished, K::kFinished},
                 0},
        HostCase{"ACutResponseFailsItsItemAndEndsTheConnection",
                 false,
                 CutSecond(),
                 2,
                 {0, 1},
                 {false, true},
                 {K::kFinished, K::kReset},
                 1},
        HostCase{
            "Http2StreamEndsAsItsItem", true, Http2Peer(), 0, {0}, {false}, {K::kFinished}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

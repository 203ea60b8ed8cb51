// Refused connects ridden out, as the command line runs: a refused client
// gives its place back before its successor starts, and the successor waits
// a back-off, so that the run ends Stalled only at the failure limit,
// whatever the number of clients, and a server that comes up late loses the
// run nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::FakeClock;
using testing::Peer;
using testing::RefusingPort;
using testing::ScriptedServer;

constexpr std::int32_t kLimit = 50;

// On a fake clock a loop with nothing to do skips to its next deadline, so
// the back-offs, a second each at most, take no time.
EngineOptions RidingOut(std::int32_t limit) {
  EngineOptions options = EngineRun::Options(5000);
  options.clock = std::make_shared<FakeClock>();
  options.failed_items_finish = true;
  options.ride_out_refusals = true;
  options.connect_failure_limit = limit;
  return options;
}

class RefusalsTest : public ::testing::TestWithParam<int> {};

TEST_P(RefusalsTest, TheRunStallsAtTheFailureLimitWhateverTheClients) {
  const int threads = GetParam();
  RefusingPort refusing;
  EngineRun run(RidingOut(kLimit));
  run.StartHttp(refusing.Address(), "/", 5000, threads);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_TRUE(run.engine().ConnectFailureLimitReached());
  // The connects under way when the limit was reached end too.
  EXPECT_GE(run.engine().RefusedConnects(), kLimit);
  EXPECT_LT(run.engine().RefusedConnects(), kLimit + threads);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);
}

INSTANTIATE_TEST_SUITE_P(Clients, RefusalsTest, ::testing::Values(1, 10));

TEST(Refusals, AServerThatComesUpLateLosesTheRunNothing) {
  constexpr int kItems = 40;
  ScriptedServer server(
      [](Peer& peer) {
        peer.ReadUntil("\r\n\r\n");
        peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        peer.ReadToClose();
      },
      ScriptedServer::Refusing{});
  EngineOptions options = RidingOut(1000);
  // Answers come in real time: on a loop the fake clock would skip to the
  // time-out first. On threads the socket waits stay on real time.
  options.execution = ClientExecution::kThreads;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/", kItems, 1);
  // The server comes up once the run has been refused a few times.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run.engine().RefusedConnects() < 10 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_GE(run.engine().RefusedConnects(), 10);
  server.Listen();
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_FALSE(run.engine().ConnectFailureLimitReached());
  EXPECT_EQ(run.counters().Finished, kItems);
  EXPECT_EQ(run.counters().Failed, 0);
  EXPECT_TRUE(server.WaitForConnections(kItems));
}

}  // namespace
}  // namespace brennick

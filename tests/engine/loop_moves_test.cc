// Connections that move between event loops while they carry their items:
// here every loop counts as saturated, so they move as often as they can.
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/support/engine_fixture.h"
#include "tests/support/local_servers.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Nginx;
using testing::TempDir;

struct MovingCase {
  const char* name;
  bool http2;
  std::int32_t streams;
};

void PrintTo(const MovingCase& c, std::ostream* os) { *os << c.name; }

class LoopMovesRun : public ::testing::TestWithParam<MovingCase> {};

// No item is lost or counted twice, and no connection is opened again for a move.
TEST_P(LoopMovesRun, EveryItemArrivesOnTheConnectionsItStartedWith) {
  const MovingCase& c = GetParam();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // Loops for a server on this host grow up to half the processors.
  if (CPU_COUNT(&allowed) < 4) GTEST_SKIP() << "fewer than four processors: no loop to move to";
  constexpr int kItems = 20000;
  constexpr int kThreads = 8;
  TempDir root;
  root.Write("1k.bin", std::string(1024, 'm'));
  Nginx nginx(root.Path(), true, nullptr, "keepalive_requests 1000000;", c.http2);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  EngineOptions options = EngineRun::Options(20000);
  options.http.keep_alive = true;
  options.http.http2 = c.http2;
  options.http.streams = c.streams;
  // Every loop saturated, every try kept, in times a tenth of the run's.
  options.loop_growth.saturated_permille = 0;
  options.loop_growth.span = std::chrono::milliseconds(5);
  options.loop_growth.window = std::chrono::milliseconds(15);
  options.loop_growth.settle = std::chrono::milliseconds(5);
  options.loop_growth.gain = 0;
  options.loop_growth.steady = 1;
  {
    EngineRun run(options);
    run.StartHttp("localhost:" + std::to_string(nginx.PlainPort()), "/1k.bin", kItems, kThreads);
    ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
    EXPECT_EQ(run.counters().Finished, kItems);
    EXPECT_EQ(run.counters().HttpErrors, 0);
    EXPECT_EQ(run.counters().SocketFailures, 0);
    // HTTP/2 compresses its later header blocks: only the bodies are alike.
    if (!c.http2) {
      EXPECT_EQ(run.counters().Bytes % kItems, 0);
    }
    EXPECT_GT(run.counters().Bytes, std::int64_t{1024} * kItems);
    EXPECT_GT(run.engine().Loops(), 1u);
  }
  nginx.Stop();
  std::ifstream log(nginx.AccessLog());
  std::set<std::string> connections;
  int lines = 0;
  for (std::string line; std::getline(log, line); ++lines) {
    connections.insert(line.substr(0, line.find(' ')));
  }
  EXPECT_EQ(lines, kItems);
  EXPECT_EQ(connections.size(), static_cast<std::size_t>(kThreads));
}

INSTANTIATE_TEST_SUITE_P(Servers, LoopMovesRun,
                         ::testing::Values(MovingCase{"KeptHttp1", false, 1},
                                           MovingCase{"Http2Streams", true, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

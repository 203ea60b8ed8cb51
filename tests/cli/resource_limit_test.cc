#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ProgramRun;
using testing::RunProgram;
using testing::ScriptedServer;

const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The command line under a limit of address space (`ulimit -v`, KiB): from
// too little to start its threads to enough for some of its clients.
class ResourceLimitTest : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(ResourceLimitTest, EndsWithAMessageOrASummaryNeverAnAbort) {
#ifdef BRENNICK_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory is more address space than any limit here";
#endif
  const auto [limit_kib, threads] = GetParam();
  ScriptedServer server([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send(kResponse);
    peer.Close();
  });
  std::vector<std::string> argv = {
      "sh",
      "-c",
      "ulimit -v " + std::to_string(limit_kib) + "; exec \"$0\" \"$@\"",
      BRENNICK_CLI,
      "http",
      "--host",
      server.Address(),
      "--uri",
      "/",
      "--count",
      "400",
      "--threads",
      "200",
      "--pause",
      "0",
      "--timeout",
      "2000"};
  if (threads) argv.push_back("--thread-per-client");
  const ProgramRun run = RunProgram(argv);
  EXPECT_TRUE(run.exit_code == 0 || run.exit_code == 1) << run.exit_code << "\n" << run.output;
  EXPECT_EQ(run.output.find("terminate called"), std::string::npos) << run.output;
  if (run.exit_code == 1) {
    // Either the run went as far as the system let it, or it says why it could not.
    const bool summary = run.output.find("State:") != std::string::npos;
    const bool said =
        run.output.find("brennick-cli: out of memory") != std::string::npos ||
        run.output.find("brennick-cli: the system gave no more threads") != std::string::npos;
    EXPECT_TRUE(summary || said) << run.output;
  }
}

INSTANTIATE_TEST_SUITE_P(AddressSpace, ResourceLimitTest,
                         ::testing::Combine(::testing::Values(12000, 20000, 32000, 64000, 128000,
                                                              256000),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "KiB" +
                                  (std::get<1>(info.param) ? "ThreadPerClient" : "OnLoops");
                         });

}  // namespace
}  // namespace brennick

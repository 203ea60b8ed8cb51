/*
 * Runs the command-line program as a child process and judges it by its exit code and its printed
 * text. The refused options come first and get no server; the accepted plans run against a
 * scripted HTTP server whose handler gives a two-byte reply. Http builds the shared arguments,
 * RunCli puts the program in front of them, and Summary picks the JSON object out of the output.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;

using Result = testing::ProgramRun;

Result RunCli(std::vector<std::string> args) {
  args.insert(args.begin(), BRENNICK_CLI);
  return testing::RunProgram(args);
}

nlohmann::json Summary(const Result& result) {
  // The last line that begins with a brace starts the summary, so text before it is skipped. With
  // no such line rfind gives npos, and npos + 1 wraps to 0: the whole output is parsed, which fits
  // output that opens with the object.
  return nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
}

void Respond(Peer& peer) {
  peer.ReadUntil("\r\n\r\n");
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  peer.ReadToClose();
}

std::vector<std::string> Http(const ScriptedServer& server, std::vector<std::string> more) {
  std::vector<std::string> args{"http", "--host", server.Address(), "--uri",
                                "/",    "--json", "--timeout",      "5000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PacingCli, TextsThatAreNoRateOrDurationAreRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string rate = "--rate must be a positive number of items a second";
  // The last row passes both option checks and fails on their product: 8784 h are 31,622,400 s,
  // and a million items in each is far beyond 2147483647. So 1000000 is still a rate, while
  // 2000000 above it is not.
  const std::vector<Case> cases = {
      {{"--rate", "0"}, rate},
      {{"--rate", "-5"}, rate},
      {{"--rate", "2x"}, rate},
      {{"--rate", "2000000"}, rate},
      {{"--duration", "30"}, "--duration must be a positive whole number with ms, s, m or h"},
      {{"--duration", "0s"}, "--duration must be a positive whole number"},
      {{"--ramp", "1.5s"}, "--ramp must be a whole number with ms, s, m or h"},
      {{"--warmup", ""}, "--warmup must be a whole number"},
      {{"--rate", "1000000", "--duration", "8784h"}, "items, more than 2147483647"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"http", "--host", "127.0.0.1:9"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = RunCli(args);
    EXPECT_EQ(result.exit_code, 2) << c.args[0] << " " << c.args[1];
    // Looks for a part of the output, so a row may give only the telling piece of a longer
    // message.
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
}

TEST(PacingCli, ARateForADurationStartsRateTimesDurationItemsAndSaysHowItKeptTheRate) {
  ScriptedServer server(Respond);
  const Result result =
      RunCli(Http(server, {"--rate", "200", "--duration", "1s", "--threads", "20"}));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const auto json = Summary(result);
  EXPECT_EQ(json["state"], "Done");
  // 200 items a second for 1 s.
  EXPECT_EQ(json["target"], 200);
  // Items still due when the second is over are not started; how many
  // that leaves depends on the machine (the rate itself is measured in the
  // engine's real-time test and in bench/run).
  const int started = json["started"].get<int>();
  EXPECT_GT(started, 0);
  EXPECT_LE(started, 200);
  EXPECT_EQ(json["finished"], started);
  EXPECT_EQ(json["rate_requested"], 200.0);
  EXPECT_GT(json["rate_achieved"].get<double>(), 0);
  // One percent above the 200 asked for is the most that passes; there is no such floor, as a slow
  // machine may start fewer.
  EXPECT_LE(json["rate_achieved"].get<double>(), 202);
  for (const char* key : {"count", "p50_ms", "p99_ms", "max_ms", "histogram"}) {
    EXPECT_TRUE(json["late"].contains(key)) << key;
  }
}

TEST(PacingCli, AClosedLoopForADurationIsDone) {
  ScriptedServer server(Respond);
  const Result result = RunCli(Http(server, {"--duration", "500ms", "--threads", "2", "--pause",
                                             "0", "--warmup", "100ms", "--ramp", "200ms"}));
  ASSERT_EQ(result.exit_code, 0) << result.output;
  const auto json = Summary(result);
  EXPECT_EQ(json["state"], "Done");
  EXPECT_GT(json["finished"].get<int>(), 0);
  EXPECT_EQ(json["finished"], json["started"]);
  // The warm-up's items are counted but not in the statistics.
  EXPECT_LT(json["latency_ms"]["item"]["count"].get<int>(), json["finished"].get<int>());
  // Without --rate the loop is closed, and the summary must leave the key out rather than print a
  // zero.
  EXPECT_FALSE(json.contains("rate_requested"));
}

TEST(PacingCli, TheTextSummaryShowsTheRatesAndTheLateStarts) {
  ScriptedServer server(Respond);
  std::vector<std::string> args = Http(server, {"--rate", "50", "--count", "10"});
  // Http puts --json in its arguments; taking it out again selects the text summary.
  std::erase(args, "--json");
  const Result result = RunCli(args);
  ASSERT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Rate:           50.0 items/s requested, "), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Late starts:    "), std::string::npos);
}

}  // namespace
}  // namespace brennick

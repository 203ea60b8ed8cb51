// HTTP/2 connections as --threads counts them, against real nginx: each
// connection carries up to --streams items at once, the bytes of a response
// count once whatever the streams, and a server that closes connections
// along the way loses no item. A server that serves nothing stalls the run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/http2_frames.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Nginx;
using testing::TempDir;

struct Ran {
  int exit_code = -1;
  nlohmann::json summary;
  std::string output;
};

// brennick-cli http --http2 against `port` with `options`, its summary as JSON.
Ran RunHttp2(const TempDir& dir, std::uint16_t port, const std::vector<std::string>& options,
             const std::string& name) {
  std::vector<std::string> args{
      BRENNICK_CLI, "http", "--host", "127.0.0.1:" + std::to_string(port), "--http2", "--json"};
  args.insert(args.end(), options.begin(), options.end());
  ChildProcess cli(args, dir.File(name + ".out"));
  const auto exit_code = cli.WaitForExit(std::chrono::seconds(90));
  Ran ran;
  ran.output = testing::ReadFile(dir.File(name + ".out"));
  if (!exit_code) return ran;
  ran.exit_code = *exit_code;
  const std::size_t json = ran.output.rfind("\n{");
  ran.summary = nlohmann::json::parse(json == std::string::npos ? "" : ran.output.substr(json + 1),
                                      nullptr, false);
  return ran;
}

// The access log once nginx has ended: the first field of each line is
// the connection's number.
std::vector<std::string> LoggedConnections(Nginx& nginx) {
  nginx.Stop();
  std::vector<std::string> connections;
  std::istringstream log(testing::ReadFile(nginx.AccessLog()));
  for (std::string line; std::getline(log, line);) {
    connections.push_back(line.substr(0, line.find(' ')));
  }
  return connections;
}

// Fifty connections at once, ten streams each: the run's 20,000 items go
// over exactly those fifty, and never more than 500 are in flight.
TEST(Http2NginxConnections, ThreadsAreConnectionsEachCarryingItsStreams) {
  constexpr int kItems = 20000;
  constexpr int kThreads = 50;
  constexpr int kStreams = 10;
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/1k.dat", std::string(1024, 'x'));
  // No connection ends for its number of requests.
  Nginx nginx(dir.File("www"), true, nullptr, "keepalive_requests 1000000;", true);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  const Ran ran = RunHttp2(dir, nginx.PlainPort(),
                           {"--uri", "/1k.dat", "--count", std::to_string(kItems), "--threads",
                            std::to_string(kThreads), "--streams", std::to_string(kStreams),
                            "--pause", "0", "--timeout", "10000", "--out", dir.File("run.jsonl")},
                           "run");
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  ASSERT_FALSE(ran.summary.is_discarded()) << ran.output;
  const nlohmann::json& s = ran.summary;
  EXPECT_EQ(s.at("finished"), kItems) << ran.output;
  EXPECT_EQ(s.at("succeeded"), kItems) << ran.output;
  EXPECT_EQ(s.value("connections", -1), kThreads) << ran.output;
  EXPECT_LE(s.value("connections_max", kThreads + 1), kThreads) << ran.output;
  EXPECT_LE(s.value("in_flight_max", kThreads * kStreams + 1), kThreads * kStreams) << ran.output;
  // More than one item on a connection at once.
  EXPECT_GT(s.value("in_flight_max", 0), kThreads) << ran.output;

  // Each second tells the connections it opened, and the most at once in it.
  std::istringstream lines(testing::ReadFile(dir.File("run.jsonl")));
  int seconds = 0;
  int opened = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto second = nlohmann::json::parse(line, nullptr, false);
    if (second.is_discarded() || second.value("type", "") != "second") continue;
    ++seconds;
    const bool told = second.contains("connections") && second.contains("connections_max") &&
                      second.contains("in_flight_max");
    EXPECT_TRUE(told) << line;
    if (!told) continue;
    opened += second.at("connections").get<int>();
    EXPECT_LE(second.at("connections_max"), kThreads) << line;
    EXPECT_LE(second.at("in_flight_max"), kThreads * kStreams) << line;
  }
  EXPECT_GT(seconds, 0);
  EXPECT_EQ(opened, kThreads);

  const std::vector<std::string> logged = LoggedConnections(nginx);
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(kItems));
  EXPECT_EQ(std::set<std::string>(logged.begin(), logged.end()).size(),
            static_cast<std::size_t>(kThreads));
}

// A response's bytes count once, however many streams share its connection.
TEST(Http2NginxConnections, BytesCountOnceWhateverTheStreams) {
  constexpr int kItems = 60;
  constexpr std::int64_t kFile = 16 << 20;
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/16m.dat", std::string(kFile, 'x'));
  Nginx nginx(dir.File("www"), false, nullptr, "", true);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  std::vector<double> bytes;
  for (const int streams : {1, 100}) {
    const Ran ran =
        RunHttp2(dir, nginx.PlainPort(),
                 {"--uri", "/16m.dat", "--count", std::to_string(kItems), "--threads", "2",
                  "--streams", std::to_string(streams), "--pause", "0", "--timeout", "30000"},
                 "streams" + std::to_string(streams));
    ASSERT_EQ(ran.exit_code, 0) << ran.output;
    ASSERT_FALSE(ran.summary.is_discarded()) << ran.output;
    EXPECT_EQ(ran.summary.at("succeeded"), kItems) << ran.output;
    // Both connections open, however many streams the first could take.
    EXPECT_EQ(ran.summary.value("connections", -1), 2) << ran.output;
    bytes.push_back(ran.summary.at("bytes").get<double>());
    EXPECT_GE(bytes.back(), static_cast<double>(kItems * kFile)) << ran.output;
  }
  EXPECT_NEAR(bytes[1], bytes[0], bytes[0] / 100);
}

// nginx ends each connection after 100 requests, with more streams open
// than that: the ones it did not serve go out again elsewhere, once each.
TEST(Http2NginxConnections, ConnectionsTheServerEndsAfterAHundredRequestsLoseNoItem) {
  constexpr int kItems = 20000;
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/1k.dat", std::string(1024, 'x'));
  // keepalive_requests bounds HTTP/2 connections too, from nginx 1.19.7 on.
  Nginx nginx(dir.File("www"), true, nullptr, "keepalive_requests 100;", true);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  const Ran ran = RunHttp2(dir, nginx.PlainPort(),
                           {"--uri", "/1k.dat", "--count", std::to_string(kItems), "--threads",
                            "10", "--streams", "200", "--pause", "0", "--timeout", "10000"},
                           "run");
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  ASSERT_FALSE(ran.summary.is_discarded()) << ran.output;
  EXPECT_EQ(ran.summary.at("finished"), kItems) << ran.output;
  EXPECT_EQ(ran.summary.at("succeeded"), kItems) << ran.output;
  EXPECT_TRUE(ran.summary.at("errors").empty()) << ran.output;
  const std::vector<std::string> logged = LoggedConnections(nginx);
  EXPECT_EQ(logged.size(), static_cast<std::size_t>(kItems));
  // A hundred requests a connection at most.
  EXPECT_GE(std::set<std::string>(logged.begin(), logged.end()).size(),
            static_cast<std::size_t>(kItems / 100));
}

// Every connection answered with a GOAWAY that keeps no stream: each is a
// failed connect, and after --max-failures of them the run ends Stalled,
// having made about that many connections.
TEST(Http2StalledRun, AServerThatServesNoStreamEndsTheRunAtTheFailureLimit) {
  using namespace testing::http2;
  constexpr int kLimit = 5;
  constexpr int kThreads = 2;
  std::atomic<int> accepted{0};
  testing::ScriptedServer server([&](testing::Peer& peer) {
    ++accepted;
    if (!peer.ReadUntil(kPreface)) return;
    peer.Send(Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, ""));
    peer.ReadUntil(RequestOn(1), nullptr, std::chrono::seconds(2));
    peer.Send(Frame(kGoAway, 0, 0, Word(0) + Word(0)));
    peer.ReadToClose();
  });
  TempDir dir;
  const Ran ran = RunHttp2(
      dir, server.Port(),
      {"--uri", "/", "--count", "1000", "--threads", std::to_string(kThreads), "--streams", "4",
       "--pause", "0", "--timeout", "60000", "--max-failures", std::to_string(kLimit)},
      "run");
  // Stalled's exit status.
  EXPECT_EQ(ran.exit_code, 1) << ran.output;
  ASSERT_FALSE(ran.summary.is_discarded()) << ran.output;
  EXPECT_EQ(ran.summary.at("state"), "Stalled") << ran.output;
  EXPECT_EQ(ran.summary.at("active"), 0) << ran.output;
  EXPECT_GE(accepted.load(), kLimit);
  EXPECT_LE(accepted.load(), kLimit + kThreads);
}

}  // namespace
}  // namespace brennick

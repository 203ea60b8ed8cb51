// HTTP/2 against real nginx: h2c by prior knowledge, h2 chosen by ALPN, and
// a TLS server without h2, which fails every item by name.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Nginx;
using testing::TempDir;

constexpr int kItems = 40;

struct Http2Case {
  const char* name;
  bool server_http2;
  bool tls;
  std::vector<std::string> options;
  int succeeded;
  // The one error's reason; empty: no error.
  std::string reason;
  int exit_code;
};

void PrintTo(const Http2Case& c, std::ostream* os) { *os << c.name; }

class Http2Nginx : public ::testing::TestWithParam<Http2Case> {};

TEST_P(Http2Nginx, EachResponseIsAnItem) {
  const Http2Case& c = GetParam();
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/1k.dat", std::string(1024, 'x'));
  Nginx nginx(dir.File("www"), false, nullptr, "", c.server_http2);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  const std::uint16_t port = c.tls ? nginx.TlsPort() : nginx.PlainPort();
  std::vector<std::string> args{
      BRENNICK_CLI, "http",      "--host",  "127.0.0.1:" + std::to_string(port),
      "--uri",      "/1k.dat",   "--count", std::to_string(kItems),
      "--threads",  "4",         "--pause", "0",
      "--http2",    "--timeout", "5000",    "--json"};
  if (c.tls) args.emplace_back("--tls");
  args.insert(args.end(), c.options.begin(), c.options.end());
  ChildProcess cli(args, dir.File("out"));
  const auto exit_code = cli.WaitForExit(std::chrono::seconds(60));
  const std::string output = testing::ReadFile(dir.File("out"));
  ASSERT_TRUE(exit_code.has_value()) << output;
  EXPECT_EQ(*exit_code, c.exit_code) << output;
  const auto summary =
      nlohmann::json::parse(output.substr(output.rfind("\n{") + 1), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << output;
  EXPECT_EQ(summary.at("finished"), kItems) << output;
  EXPECT_EQ(summary.at("succeeded"), c.succeeded) << output;
  if (c.reason.empty()) {
    EXPECT_TRUE(summary.at("errors").empty()) << output;
    EXPECT_EQ(summary.at("http_status"), (nlohmann::json{{"200", kItems}})) << output;
    // Every body's bytes came, with the frames around them.
    EXPECT_GT(summary.at("bytes"), kItems * 1024) << output;
  } else {
    ASSERT_EQ(summary.at("errors").size(), 1U) << output;
    EXPECT_EQ(summary.at("errors").at(0).value("reason", "-"), c.reason) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Http2Nginx,
    ::testing::Values(
        Http2Case{"H2cByPriorKnowledge", true, false, {}, kItems, "", 0},
        Http2Case{"H2ByAlpn", true, true, {}, kItems, "", 0},
        Http2Case{"H2cTenStreamsAConnection", true, false, {"--streams", "10"}, kItems, "", 0},
        Http2Case{"H2TenStreamsAConnection", true, true, {"--streams", "10"}, kItems, "", 0},
        Http2Case{
            "H2cAtARateEachItemItsOwnConnection", true, false, {"--rate", "400"}, kItems, "", 0},
        Http2Case{"TlsServerWithoutH2FailsByName",
                  false,
                  true,
                  {},
                  0,
                  "the server did not select h2 by ALPN",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

// The result file of an HTTP/2 run merges as any other: its items are the streams'.
TEST(Http2Results, TheResultFileMergesWithEveryStreamAnItem) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/1k.dat", std::string(1024, 'x'));
  Nginx nginx(dir.File("www"), false, nullptr, "", true);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  ChildProcess run(
      {BRENNICK_CLI, "http", "--host", "127.0.0.1:" + std::to_string(nginx.PlainPort()), "--uri",
       "/1k.dat", "--count", std::to_string(kItems), "--threads", "2", "--pause", "0", "--http2",
       "--streams", "5", "--max-error-rate", "0", "--out", dir.File("run.jsonl")},
      dir.File("run.out"));
  const auto ran = run.WaitForExit(std::chrono::seconds(60));
  ASSERT_TRUE(ran.has_value());
  EXPECT_EQ(*ran, 0) << testing::ReadFile(dir.File("run.out"));
  ChildProcess merge({BRENNICK_CLI, "merge", dir.File("run.jsonl")}, dir.File("merge.out"));
  const auto merged = merge.WaitForExit(std::chrono::seconds(30));
  const std::string output = testing::ReadFile(dir.File("merge.out"));
  ASSERT_TRUE(merged.has_value()) << output;
  EXPECT_EQ(*merged, 0) << output;
  const auto summary =
      nlohmann::json::parse(output.substr(output.rfind("\n{") + 1), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << output;
  EXPECT_EQ(summary.at("type"), "summary") << output;
  EXPECT_EQ(summary.at("finished"), kItems) << output;
  EXPECT_EQ(summary.at("succeeded"), kItems) << output;
  EXPECT_EQ(summary.at("http_status"), (nlohmann::json{{"200", kItems}})) << output;
}

struct RefusedCase {
  const char* name;
  std::vector<std::string> options;
  std::string message;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class Http2Refused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(Http2Refused, BeforeAnythingStarts) {
  const RefusedCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args{BRENNICK_CLI, "http", "--host", "127.0.0.1:1"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  ChildProcess cli(args, dir.File("out"));
  const auto exit_code = cli.WaitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(exit_code.has_value());
  EXPECT_EQ(*exit_code, 2);
  const std::string output = testing::ReadFile(dir.File("out"));
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Options, Http2Refused,
    ::testing::Values(
        RefusedCase{"KeepAliveWithHttp2",
                    {"--http2", "--keep-alive"},
                    "--keep-alive cannot go with --http2"},
        RefusedCase{"StreamsWithoutHttp2", {"--streams", "4"}, "--streams goes with --http2"},
        RefusedCase{"NoStreams", {"--http2", "--streams", "0"}, "--streams must be a whole number"},
        RefusedCase{
            "TooManyStreams", {"--http2", "--streams", "1001"}, "--streams must be a whole number"},
        RefusedCase{"StreamsNotANumber",
                    {"--http2", "--streams", "4x"},
                    "--streams must be a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

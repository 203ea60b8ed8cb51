// Session resumption against real servers: how many handshakes each run
// made, and how many of them resumed, by what the server keeps.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/postfix_server.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Nginx;
using testing::PostfixOptions;
using testing::PostfixServer;
using testing::SmtpSink;
using testing::Stunnel;
using testing::TempDir;

enum class Server {
  kNginx,    // HTTPS
  kStunnel,  // SMTPS: stunnel in front of smtp-sink, its own session cache and tickets
  kPostfix,  // STARTTLS on a private Postfix, its own tickets
};

struct ResumeCase {
  std::string name;
  Server server;
  std::string directives;  // nginx's TLS settings
  std::vector<std::string> options;
  int items;
  int threads;
  int handshakes;
  int resumed;
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class TlsResume : public ::testing::TestWithParam<ResumeCase> {};

TEST_P(TlsResume, EachClientsNextConnectionResumesWhereTheServerKeepsSessions) {
  const ResumeCase& c = GetParam();
  TempDir dir;
  std::unique_ptr<Nginx> nginx;
  std::unique_ptr<SmtpSink> sink;
  std::unique_ptr<Stunnel> stunnel;
  std::unique_ptr<PostfixServer> postfix;
  const std::string message = dir.Write("m.eml", "Subject: x\r\n\r\nx\r\n");
  const std::vector<std::string> counts = {
      "--count-a", std::to_string(c.items), "--count-b", "0", "--count-c", "0"};
  std::vector<std::string> args = {BRENNICK_CLI};
  if (c.server == Server::kNginx) {
    std::filesystem::create_directories(dir.File("www"));
    dir.Write("www/index.html", "hello\n");
    nginx = std::make_unique<Nginx>(dir.File("www"), false, nullptr, c.directives);
    BRENNICK_REQUIRE_PEER(nginx->Started(), "nginx");
    args.insert(args.end(), {"http", "--host", "127.0.0.1:" + std::to_string(nginx->TlsPort()),
                             "--uri", "/index.html", "--count", std::to_string(c.items), "--tls"});
  } else if (c.server == Server::kPostfix) {
    PostfixOptions options;
    options.starttls = true;
    postfix = std::make_unique<PostfixServer>(options);
    BRENNICK_REQUIRE_PEER(postfix->Started(), "Postfix");
    args.insert(args.end(), {"smtp", "--server", postfix->Address(), "--file-a", message,
                             "--starttls", "--ehlo"});
    args.insert(args.end(), counts.begin(), counts.end());
  } else {
    sink = std::make_unique<SmtpSink>();
    BRENNICK_REQUIRE_PEER(sink->Started(), "smtp-sink");
    stunnel = std::make_unique<Stunnel>(sink->Port());
    BRENNICK_REQUIRE_PEER(stunnel->Started(), "stunnel4");
    args.insert(args.end(), {"smtp", "--server", "127.0.0.1:" + std::to_string(stunnel->Port()),
                             "--file-a", message, "--tls"});
    args.insert(args.end(), counts.begin(), counts.end());
  }
  args.insert(args.end(), {"--threads", std::to_string(c.threads), "--pause", "0", "--json",
                           "--timeout", "10000"});
  args.insert(args.end(), c.options.begin(), c.options.end());

  ChildProcess cli(args, dir.File("out"));
  const auto exit_code = cli.WaitForExit(std::chrono::seconds(60));
  const std::string output = testing::ReadFile(dir.File("out"));
  ASSERT_EQ(exit_code, 0) << output;
  const auto summary = nlohmann::json::parse(output.substr(output.find('{')), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << output;
  EXPECT_EQ(summary.at("succeeded"), c.items) << output;
  ASSERT_TRUE(summary.contains("tls")) << output;
  EXPECT_EQ(summary.at("tls").at("handshakes"), c.handshakes) << output;
  EXPECT_EQ(summary.at("tls").at("resumed"), c.resumed) << output;
}

const std::vector<std::string> kResume = {"--tls-resume"};
constexpr char kTls12[] = "ssl_protocols TLSv1.2;";
constexpr char kTls12IdsOnly[] =
    "ssl_protocols TLSv1.2; ssl_session_tickets off; ssl_session_cache shared:ids:1m;";
constexpr char kNoCache[] = "ssl_session_tickets off; ssl_session_cache off;";

INSTANTIATE_TEST_SUITE_P(
    Table, TlsResume,
    ::testing::Values(
        ResumeCase{"OffByDefaultEveryHandshakeIsFull", Server::kNginx, "", {}, 20, 1, 20, 0},
        ResumeCase{"Tls13Tickets", Server::kNginx, "", kResume, 20, 1, 20, 19},
        ResumeCase{"Tls12Tickets", Server::kNginx, kTls12, kResume, 20, 1, 20, 19},
        ResumeCase{"Tls12SessionIdsOfASharedCache", Server::kNginx, kTls12IdsOnly, kResume, 20, 1,
                   20, 19},
        ResumeCase{"AServerThatKeepsNothingResumesNothing", Server::kNginx, kNoCache, kResume, 20,
                   1, 20, 0},
        // Each client's first connection is a full handshake of its own.
        ResumeCase{"EachClientResumesItsOwnSession", Server::kNginx, "", kResume, 20, 4, 20, 16},
        ResumeCase{"KeptConnectionsMakeOneHandshakeEach",
                   Server::kNginx,
                   "",
                   {"--tls-resume", "--keep-alive"},
                   20,
                   1,
                   1,
                   0},
        ResumeCase{"Smtps", Server::kStunnel, "", kResume, 10, 1, 10, 9},
        ResumeCase{"StartTls", Server::kPostfix, "", kResume, 10, 1, 10, 9}),
    [](const ::testing::TestParamInfo<ResumeCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brennick

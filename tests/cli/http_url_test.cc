// The http command's URL: what it names, and a run that loads it as given,
// with the short options of wrk's and h2load's users.
#include "cli/http_url.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Nginx;
using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

struct UrlCase {
  std::string text;
  std::string host;
  std::string target;
  bool tls;
  std::string error;  // found in the refusal; empty: none
};

TEST(HttpUrl, NamesTheServerTheRequestAndTls) {
  const UrlCase cases[] = {
      {"http://127.0.0.1:8080/x", "127.0.0.1:8080", "/x", false, ""},
      {"https://www.example.test", "www.example.test", "/", true, ""},
      {"HTTPS://h:8443/a/b?c=d&e#part", "h:8443", "/a/b?c=d&e", true, ""},
      {"http://[::1]:8080/v6", "[::1]:8080", "/v6", false, ""},
      {"http://h?q=1", "h", "/?q=1", false, ""},
      // An empty port is the scheme's.
      {"http://h:/", "h", "/", false, ""},
      {"http://u:secret@h/", "", "", false, "a user name and password in the URL are not sent"},
      {"ftp://h/", "", "", false, "is not an http:// or https:// URL"},
      {"127.0.0.1:8080/x", "", "", false, "it must begin with http:// or https://"},
      {"http:///x", "", "", false, "names no host"},
      {"http://h/a b", "", "", false, "holds a space or a control character"},
      {"http://h/a\r\nX: 1", "", "", false, "holds a space or a control character"},
  };
  for (const UrlCase& c : cases) {
    HttpUrl url;
    const auto problem = ParseHttpUrl(c.text, url);
    if (!c.error.empty()) {
      ASSERT_TRUE(problem.has_value()) << c.text;
      EXPECT_NE(problem->find(c.error), std::string::npos) << *problem;
      continue;
    }
    ASSERT_FALSE(problem.has_value()) << *problem;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.target, c.target) << c.text;
    EXPECT_EQ(url.tls, c.tls) << c.text;
  }
}

struct RunOutput {
  int exit_code = -1;
  std::string output;
  nlohmann::json summary;
};

RunOutput RunCli(const std::vector<std::string>& args) {
  TempDir dir;
  std::vector<std::string> argv{BRENNICK_CLI, "http"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess cli(argv, dir.File("out"));
  RunOutput run;
  run.exit_code = cli.WaitForExit(std::chrono::seconds(60)).value_or(-1);
  run.output = testing::ReadFile(dir.File("out"));
  const std::size_t json = run.output.rfind("\n{");
  run.summary = nlohmann::json::parse(
      json == std::string::npos ? std::string() : run.output.substr(json + 1), nullptr, false);
  return run;
}

// The request's head as the server read it, one a connection.
class HeadRecorder {
 public:
  explicit HeadRecorder(bool ipv6 = false)
      : server_(
            [this](Peer& peer) {
              std::string head;
              peer.ReadUntil("\r\n\r\n", &head);
              {
                const std::lock_guard lock(mutex_);
                heads_.push_back(head);
              }
              peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            },
            ipv6) {}
  std::string Address() const { return server_.Address(); }
  std::vector<std::string> Heads() {
    const std::lock_guard lock(mutex_);
    return heads_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> heads_;
  ScriptedServer server_;
};

// As the argument and as --url, over IPv4 and IPv6: the path and query go
// on the wire as written, the fragment not at all, the host in Host.
TEST(HttpUrlRun, TheUrlIsTheServerAndTheRequest) {
  struct Case {
    bool ipv6;
    std::vector<std::string> form;  // before the URL
    std::vector<std::string> more;
  };
  const Case cases[] = {
      {false, {}, {}},
      {false, {"--url"}, {}},
      {true, {}, {"--ipv6"}},
  };
  for (const Case& c : cases) {
    HeadRecorder server(c.ipv6);
    std::vector<std::string> args = c.form;
    args.push_back("http://" + server.Address() + "/a/b?x=1&y=%20#part");
    args.insert(args.end(), {"-n", "2", "-c", "1", "--pause", "0", "-H", "X-Test: 1", "--json"});
    args.insert(args.end(), c.more.begin(), c.more.end());
    const RunOutput run = RunCli(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_FALSE(run.summary.is_discarded()) << run.output;
    EXPECT_EQ(run.summary.at("succeeded"), 2) << run.output;
    EXPECT_EQ(run.summary.at("test").at("uri"), "/a/b?x=1&y=%20") << run.output;
    const std::vector<std::string> heads = server.Heads();
    ASSERT_EQ(heads.size(), 2U) << run.output;
    for (const std::string& head : heads) {
      EXPECT_EQ(head.rfind("GET /a/b?x=1&y=%20 HTTP/1.0\r\n", 0), 0U) << head;
      EXPECT_NE(head.find("\r\nHost: " + server.Address() + "\r\n"), std::string::npos) << head;
      EXPECT_NE(head.find("\r\nX-Test: 1\r\n"), std::string::npos) << head;
    }
  }
}

// https:// is TLS on its port; -k keeps each of the -c connections for its
// requests; -m opens that many HTTP/2 streams a connection.
TEST(HttpUrlRun, HttpsAndTheShortOptionsAgainstNginx) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("www"));
  dir.Write("www/1k.dat", std::string(1024, 'x'));
  Nginx nginx(dir.File("www"));
  Nginx h2(dir.File("www"), false, nullptr, "", true);
  BRENNICK_REQUIRE_PEER(nginx.Started() && h2.Started(), "nginx");
  const std::string tls = "https://127.0.0.1:" + std::to_string(nginx.TlsPort()) + "/1k.dat";
  const std::string plain = "http://127.0.0.1:" + std::to_string(nginx.PlainPort()) + "/1k.dat";
  const std::string h2c = "http://127.0.0.1:" + std::to_string(h2.PlainPort()) + "/1k.dat";
  struct Case {
    std::vector<std::string> args;
    int connections_most;
  };
  const Case cases[] = {
      {{tls, "-n", "6", "-c", "2"}, 6},
      {{tls, "-n", "6", "-c", "2", "-k"}, 2},
      {{plain, "-n", "6", "-c", "2", "-k"}, 2},
      {{h2c, "-n", "12", "-c", "2", "--http2", "-m", "6"}, 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--pause", "0", "--timeout", "5000", "--json"});
    const RunOutput run = RunCli(args);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_FALSE(run.summary.is_discarded()) << run.output;
    const int count = std::stoi(c.args[2]);
    EXPECT_EQ(run.summary.at("succeeded"), count) << run.output;
    EXPECT_EQ(run.summary.at("http_status"), (nlohmann::json{{"200", count}})) << run.output;
    EXPECT_LE(run.summary.at("connections").get<int>(), c.connections_most) << run.output;
  }
}

}  // namespace
}  // namespace brennick

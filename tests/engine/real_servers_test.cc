#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "http/http_request.h"
#include "net/unique_fd.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/smtp_sink.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::MessageBytes;
using testing::Nginx;
using testing::SmtpSink;
using testing::Stunnel;
using testing::TempDir;

constexpr std::size_t kFileBytes = std::size_t{100} * 1024;

struct HttpRun {
  std::int32_t finished;
  std::int32_t http_errors;
  std::int64_t bytes;
};

HttpRun Get(std::uint16_t port, bool tls, int count, int threads) {
  EngineRun run(20000);
  run.StartHttp("localhost:" + std::to_string(port), "/file.bin", count, threads, tls);
  EXPECT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  return {run.counters().Finished, run.counters().HttpErrors, run.counters().Bytes};
}

class NginxTest : public ::testing::TestWithParam<bool> {};

TEST_P(NginxTest, EveryResponseIsCountedWhole) {
  const bool tls = GetParam();
  TempDir root;
  root.Write("file.bin", std::string(kFileBytes, 'n'));
  Nginx nginx(root.Path());
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  const std::uint16_t port = tls ? nginx.TlsPort() : nginx.PlainPort();

  const HttpRun one = Get(port, tls, 1, 1);
  ASSERT_EQ(one.finished, 1);
  ASSERT_EQ(one.http_errors, 0);
  ASSERT_GT(one.bytes, static_cast<std::int64_t>(kFileBytes));  // the header block and the body

  const HttpRun many = Get(port, tls, 300, 40);
  EXPECT_EQ(many.finished, 300);
  EXPECT_EQ(many.http_errors, 0);
  EXPECT_EQ(many.bytes, 300 * one.bytes);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, NginxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// The access log's lines, once it has `count` of them or the deadline passed.
std::vector<std::string> LogLines(const std::string& path, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // nginx writes a request's line just after its response: soon, not at
  // once. Each write of the log wakes the wait; watched before the first look.
  const UniqueFd writes(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (writes.Valid()) ::inotify_add_watch(writes.Get(), path.c_str(), IN_MODIFY);
  std::vector<std::string> lines;
  for (;;) {
    lines.clear();
    std::istringstream text(testing::ReadFile(path));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    const auto now = std::chrono::steady_clock::now();
    if (lines.size() >= count || now > deadline) return lines;
    pollfd ready{writes.Get(), POLLIN, 0};
    ::poll(&ready, 1,
           static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    char events[4096];
    while (writes.Valid() && ::read(writes.Get(), events, sizeof events) > 0) {
    }
  }
}

struct LoggedRequest {
  std::string connection;
  int number_on_connection = 0;
  std::string method;
  int status = 0;
  std::int64_t length = 0;
};

LoggedRequest ParseLogLine(const std::string& line) {
  LoggedRequest request;
  std::istringstream(line) >> request.connection >> request.number_on_connection >>
      request.method >> request.status >> request.length;
  return request;
}

TEST(NginxKeepAlive, EachConnectionCarriesManyRequestsAndEveryBodyArrives) {
  constexpr int kItems = 200;
  constexpr int kThreads = 4;
  TempDir root;
  root.Write("file.bin", std::string(kFileBytes, 'n'));
  Nginx nginx(root.Path(), true);
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  EngineOptions options = EngineRun::Options(20000);
  options.http.keep_alive = true;
  {
    EngineRun run(options);
    run.StartHttp("localhost:" + std::to_string(nginx.PlainPort()), "/file.bin", kItems, kThreads);
    ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
    EXPECT_EQ(run.counters().Finished, kItems);
    EXPECT_EQ(run.counters().HttpErrors, 0);
    // Every response alike: the same header block and the whole file.
    EXPECT_EQ(run.counters().Bytes % kItems, 0);
    EXPECT_GT(run.counters().Bytes / kItems, static_cast<std::int64_t>(kFileBytes));
  }
  std::set<std::string> connections;
  int most_on_one = 0;
  for (const std::string& line : LogLines(nginx.AccessLog(), kItems)) {
    const LoggedRequest request = ParseLogLine(line);
    connections.insert(request.connection);
    most_on_one = std::max(most_on_one, request.number_on_connection);
    EXPECT_EQ(request.status, 200) << line;
  }
  EXPECT_EQ(connections.size(), static_cast<std::size_t>(kThreads));
  EXPECT_GE(most_on_one, kItems / kThreads);

  constexpr int kPosts = 10;
  const std::string body(5000, 'p');
  options.http.method = "POST";
  options.http.headers = {"Content-Type: application/octet-stream"};
  options.http.body = body;
  EngineRun run(options);
  run.StartHttp("localhost:" + std::to_string(nginx.PlainPort()), "/post", kPosts, 1);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_EQ(run.counters().Finished, kPosts);
  EXPECT_EQ(run.counters().HttpErrors, 0);
  const std::int64_t head = static_cast<std::int64_t>(
      RequestHead(options.http, "/post", "localhost:" + std::to_string(nginx.PlainPort())).size());
  const std::vector<std::string> lines = LogLines(nginx.AccessLog(), kItems + kPosts);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kItems + kPosts));
  std::set<std::string> post_connections;
  for (std::size_t i = kItems; i < lines.size(); ++i) {
    const LoggedRequest request = ParseLogLine(lines[i]);
    post_connections.insert(request.connection);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.status, 200);
    EXPECT_EQ(request.length, head + static_cast<std::int64_t>(body.size())) << lines[i];
  }
  EXPECT_EQ(post_connections.size(), 1u);
}

TEST(SmtpOverTls, ThePlanIsDeliveredThroughStunnel) {
  SmtpSink sink;
  BRENNICK_REQUIRE_PEER(sink.Started(), "smtp-sink");
  Stunnel stunnel(sink.Port());
  BRENNICK_REQUIRE_PEER(stunnel.Started(), "stunnel4");
  TempDir dir;
  EngineRun run(20000);
  SmtpPage page = run.Page("localhost:" + std::to_string(stunnel.Port()),
                           dir.Write("25k.dat", MessageBytes(std::size_t{25} * 1024)), 60);
  page.MaxEdit = "20";
  page.SendHELO = true;
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_EQ(run.counters().Finished, 60);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(sink.StopAndCountMessages(), 60);
}

TEST(SmtpOverTls, AHandshakeWithAPlainServerFailsWithoutCountingAFailure) {
  SmtpSink sink;
  BRENNICK_REQUIRE_PEER(sink.Started(), "smtp-sink");
  TempDir dir;
  EngineRun run(5000);
  SmtpPage page = run.Page(sink.Address(), dir.Write("m.eml", "x"), 3);
  page.MaxEdit = "3";
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(run.counters().Started, 3);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(sink.StopAndCountMessages(), 0);
}

TEST(SmtpOverTls, WithoutTheLibraryEveryTlsItemFailsAtTheSessionLevel) {
  testing::ScriptedServer server([](testing::Peer& peer) { testing::SmtpDialogue(peer); });
  EngineOptions options = EngineRun::Options(2000);
  options.tls_files = {"libbrennick-missing.so.9", "libbrennick-missing.so.8"};
  EngineRun run(options);
  EXPECT_EQ(run.engine().TLS(), nullptr);
  TempDir dir;
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", "x"), 1);
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.Transcripts().front(), "");  // nothing was sent, in the clear or not
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);

  page.SSLSMTP = false;  // the rest of the program works on
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Finished, 1);
}

}  // namespace
}  // namespace brennick

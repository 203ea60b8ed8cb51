#include "cli/metrics_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

// A server on a loopback port that was free a moment ago.
std::unique_ptr<MetricsServer> ListenOnFreePort(std::uint16_t& port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(probe.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      continue;
    }
    port = ntohs(a.sin_port);
    probe.Reset();
    std::string error;
    auto server = MetricsServer::Listen(
        "127.0.0.1:" + std::to_string(port),
        [](MetricsFormat format) {
          MetricsSample sample;
          sample.run_id = "r";
          return RenderMetrics(sample, format);
        },
        error);
    if (server) return server;
  }
  return nullptr;
}

// A connection to the server, every read and write bounded in time.
UniqueFd Connect(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const timeval limit{20, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd.Reset();
  return fd;
}

// Sends `request` and reads the answer until the server closes.
std::string Exchange(const UniqueFd& fd, const std::string& request) {
  if (::send(fd.Get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string reply;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd.Get(), buffer, sizeof buffer, 0)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(n));
  }
  return reply;
}

TEST(MetricsServer, ASilentConnectionDoesNotHoldUpAScrape) {
  std::uint16_t port = 0;
  const auto server = ListenOnFreePort(port);
  ASSERT_TRUE(server);
  const UniqueFd silent = Connect(port);
  const UniqueFd half = Connect(port);
  ASSERT_TRUE(silent.Valid() && half.Valid());
  ASSERT_GT(::send(half.Get(), "GET /met", 8, MSG_NOSIGNAL), 0);
  const UniqueFd scrape = Connect(port);
  const auto before = std::chrono::steady_clock::now();
  const std::string reply = Exchange(scrape, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_NE(reply.find("brennick_items_started_total{run_id=\"r\"} 0\n"), std::string::npos);
  // Well before the silent connections' time is up.
  EXPECT_LT(std::chrono::steady_clock::now() - before, MetricsServer::kRequestTime);
}

// The descriptors this process holds.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// A crowd that connects and says nothing, or half a request, takes every
// place the server has, and more: each scrape that comes after it is still
// served, and the server's descriptors stay within their bound.
TEST(MetricsServer, ScrapesSucceedWhileASilentCrowdIsHeldOpen) {
  std::uint16_t port = 0;
  const auto server = ListenOnFreePort(port);
  ASSERT_TRUE(server);
  const std::size_t before = OpenDescriptors();
  constexpr std::size_t kCrowd = MetricsServer::kMostConnections;
  std::vector<UniqueFd> crowd;
  for (int round = 0; round < 20; ++round) {
    // A new crowd each time, so that every scrape finds the places taken
    // by connections younger than a second.
    crowd.clear();
    for (std::size_t i = 0; i < kCrowd; ++i) {
      crowd.push_back(Connect(port));
      ASSERT_TRUE(crowd.back().Valid());
      if (i % 2 == 1) {
        ASSERT_GT(::send(crowd.back().Get(), "GET /met", 8, MSG_NOSIGNAL), 0);
      }
    }
    const UniqueFd scrape = Connect(port);
    const std::string reply = Exchange(scrape, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << round << ": " << reply;
    EXPECT_LE(OpenDescriptors(), before + kCrowd + 1 + MetricsServer::kMostConnections);
  }
}

TEST(MetricsServer, ARequestPastItsBoundIsRefused) {
  std::uint16_t port = 0;
  const auto server = ListenOnFreePort(port);
  ASSERT_TRUE(server);
  const UniqueFd fd = Connect(port);
  const std::string reply = Exchange(
      fd, "GET /metrics HTTP/1.1\r\nX: " + std::string(MetricsServer::kMostRequestBytes, 'a'));
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 431 ")) << reply;
}

TEST(MetricsServer, AConnectionThatSendsNothingIsDroppedInTime) {
  std::uint16_t port = 0;
  const auto server = ListenOnFreePort(port);
  ASSERT_TRUE(server);
  const UniqueFd fd = Connect(port);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Exchange(fd, ""), "");
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_GE(took, MetricsServer::kRequestTime / 2);
  EXPECT_LT(took, 4 * MetricsServer::kRequestTime);
}

TEST(MetricsServer, APortInUseIsRefused) {
  testing::ScriptedServer holder([](testing::Peer&) {});
  std::string error;
  const auto server = MetricsServer::Listen(
      holder.Address(), [](MetricsFormat) { return std::string(); }, error);
  EXPECT_FALSE(server);
  EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
}

}  // namespace
}  // namespace brennick

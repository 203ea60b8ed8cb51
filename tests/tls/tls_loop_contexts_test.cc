// Each event loop has a client context of its own; what a connection gets
// must not depend on which loop it waits on.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "net/socket_waiter.h"
#include "tests/support/local_servers.h"
#include "tests/support/temp_dir.h"
#include "tls/socket_transport_factory.h"
#include "tls/tls_transport.h"

namespace brennick {
namespace {

using testing::Nginx;
using testing::TempDir;

constexpr std::int32_t kTimeoutMs = 10000;
// The connection's suite and whether it resumed ("r") or not (".").
constexpr char kTellsTheSession[] =
    "location = /tls { return 200 \"$ssl_cipher $ssl_session_reused\"; }";

// A loop as the transports see it: waits on the calling thread.
class Loop final : public SocketWaiter {
 public:
  WaitOutcome WaitFor(int fd, short events, std::int32_t timeout_ms, const CancelSignal* cancel,
                      short* revents) override {
    return WaitForSocket(fd, events, timeout_ms, cancel, revents);
  }
};

SocketSettings Settings(const CancelSignal& stop) {
  SocketSettings settings;
  settings.timeout_ms = kTimeoutMs;
  settings.cancel = &stop;
  return settings;
}

struct Client {
  Client()
      : context(TLSContext::InitTLSContext(library, 2)), factory(Settings(stop), context.get()) {}

  // The body of /tls over one connection waiting on `loop` (none: on no loop).
  std::string Session(std::uint16_t port, Loop* loop, TLSSavedSession* saved = nullptr) {
    ConnectResult opened =
        factory.Open(TransportTarget{"", "127.0.0.1", "", port, true, loop, true, saved});
    if (opened.transport == nullptr) return "no connection";
    Transport& tls = *opened.transport;
    if (tls.Handshake().status != IoStatus::kOk) return "no handshake";
    const std::string request = "GET /tls HTTP/1.0\r\nHost: localhost\r\n\r\n";
    if (tls.WriteSome(request.data(), static_cast<std::int32_t>(request.size())).bytes !=
        static_cast<int>(request.size())) {
      return "not sent";
    }
    std::string response;
    char buffer[4096];
    for (;;) {
      if (tls.WaitReadable(kTimeoutMs) != IoStatus::kOk) return "no answer";
      const IoResult read = tls.ReadSome(buffer, sizeof buffer);
      if (read.status != IoStatus::kOk) break;
      response.append(buffer, static_cast<std::size_t>(read.bytes));
    }
    tls.Close();
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? response : response.substr(body + 4);
  }

  TLSLibrary library;
  std::unique_ptr<TLSContext> context;
  CancelSignal stop;
  SocketTransportFactory factory;
};

// Whether the connection resumed ("r") or not (".").
char Resumed(const std::string& session) { return session.empty() ? '?' : session.back(); }

// A client's next connection may run on another loop than its last; it
// resumes the session all the same, by ticket in either version.
TEST(TlsLoopContexts, ASessionFromOneLoopResumesOnAnother) {
  for (const char* versions : {"ssl_protocols TLSv1.3;", "ssl_protocols TLSv1.2;"}) {
    TempDir dir;
    Nginx nginx(dir.Path(), false, nullptr, std::string(versions) + kTellsTheSession);
    BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
    Client client;
    ASSERT_NE(client.context, nullptr);
    Loop first;
    Loop second;
    TLSSavedSession saved;
    EXPECT_EQ(Resumed(client.Session(nginx.TlsPort(), &first, &saved)), '.') << versions;
    EXPECT_EQ(Resumed(client.Session(nginx.TlsPort(), &second, &saved)), 'r') << versions;
    EXPECT_EQ(Resumed(client.Session(nginx.TlsPort(), nullptr, &saved)), 'r') << versions;
    EXPECT_EQ(Resumed(client.Session(nginx.TlsPort(), &first, &saved)), 'r') << versions;
  }
}

// Over TLS 1.3 the client offers AES-128-GCM first, as most clients do, and
// drops none of the suites the library enables: a server that takes only one
// still gets it.
TEST(TlsLoopContexts, TheClientOffersTheCommonOrderOfSuites) {
  struct Case {
    const char* name;
    const char* server_suites;  // empty: nginx's own
    const char* chosen;
  };
  const Case cases[] = {
      {"any", "", "TLS_AES_128_GCM_SHA256"},
      {"AES-256 only", "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {"ChaCha20 only", "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
      {"ChaCha20 before AES-128",
       "TLS_CHACHA20_POLY1305_SHA256:TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384",
       "TLS_AES_128_GCM_SHA256"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string directives = "ssl_protocols TLSv1.3; ";
    if (*c.server_suites != '\0') {
      directives += std::string("ssl_conf_command Ciphersuites ") + c.server_suites + ";";
    }
    Nginx nginx(dir.Path(), false, nullptr, directives + kTellsTheSession);
    BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
    Client client;
    ASSERT_NE(client.context, nullptr);
    Loop loop;
    EXPECT_EQ(client.Session(nginx.TlsPort(), &loop), std::string(c.chosen) + " .") << c.name;
    EXPECT_EQ(client.Session(nginx.TlsPort(), nullptr), std::string(c.chosen) + " .") << c.name;
  }
}

}  // namespace
}  // namespace brennick

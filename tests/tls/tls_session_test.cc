#include "tls/tls_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "net/unique_fd.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::Stunnel;

UniqueFd ConnectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) fd.Reset();
  return fd;
}

bool AcknowledgesAtOnce(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  ::getsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &value, &size);
  return value != 0;
}

// Polls the socket's mode while the client waits, up to `limit`.
bool BecomesImmediate(int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (AcknowledgesAtOnce(fd)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A server's small reply that waits for the acknowledgement of its previous
// record (Nagle) must not wait for a delayed one: while the client waits for
// the server, whatever arrives is acknowledged at once.
TEST(TlsSession, WhileItWaitsForTheServerTheClientAcknowledgesAtOnce) {
  struct Case {
    const char* name;
    bool after_handshake;  // waiting for data; else waiting inside the handshake
  };
  for (const Case c : {Case{"handshake", false}, Case{"data", true}}) {
    ScriptedServer silent([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); });
    std::unique_ptr<Stunnel> tunnel;
    std::uint16_t port = silent.Port();
    if (c.after_handshake) {
      tunnel = std::make_unique<Stunnel>(silent.Port());
      BRENNICK_REQUIRE_PEER(tunnel->Started(), "stunnel");
      port = tunnel->Port();
    }
    TLSLibrary library;
    const std::unique_ptr<TLSContext> context = TLSContext::InitTLSContext(library, 2);
    ASSERT_NE(context, nullptr);
    CancelSignal stop;
    const UniqueFd fd = ConnectTo(port);
    ASSERT_TRUE(fd.Valid()) << c.name;
    SSL* session = context->NewTLSSession();
    ASSERT_NE(session, nullptr);
    context->Attach(session, fd.Get(), "");
    if (c.after_handshake) {
      ASSERT_EQ(context->TLSConnect(session, 10000, &stop).status, IoStatus::kOk) << c.name;
    }
    // Delayed acknowledgements, as on a socket that has been answering.
    const int zero = 0;
    ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_QUICKACK, &zero, sizeof zero);
    ASSERT_FALSE(AcknowledgesAtOnce(fd.Get())) << c.name;

    IoResult waited;
    std::thread client([&] {
      waited = c.after_handshake ? context->TLSWaitForData(session, 10000, &stop)
                                 : context->TLSConnect(session, 10000, &stop);
    });
    EXPECT_TRUE(BecomesImmediate(fd.Get(), std::chrono::seconds(10))) << c.name;
    stop.Raise();
    client.join();
    EXPECT_EQ(waited.status, IoStatus::kStopped) << c.name;
    context->FreeTLSSession(session);
  }
}

}  // namespace
}  // namespace brennick

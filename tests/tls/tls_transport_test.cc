#include "tls/tls_transport.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tls/socket_transport_factory.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::Stunnel;

constexpr std::int32_t kTimeoutMs = 300;

SocketSettings Settings(std::int32_t timeout_ms, const CancelSignal& stop) {
  SocketSettings settings;
  settings.timeout_ms = timeout_ms;
  settings.cancel = &stop;
  return settings;
}

// A TLS client with the run's time-out and stop signal, as the engine makes it.
struct TlsClient {
  explicit TlsClient(std::int32_t timeout_ms = kTimeoutMs)
      : context(TLSContext::InitTLSContext(library, 2)),
        factory(Settings(timeout_ms, stop), context.get()) {}

  std::unique_ptr<Transport> Open(std::uint16_t port) {
    ConnectResult opened = factory.Open(TransportTarget{"", "127.0.0.1", "", port, true});
    EXPECT_EQ(opened.status, IoStatus::kOk);
    return std::move(opened.transport);
  }

  TLSLibrary library;
  std::unique_ptr<TLSContext> context;
  CancelSignal stop;
  SocketTransportFactory factory;
};

TEST(TlsTransport, AHandshakeWithASilentServerEndsByTheTimeOutOrTheStop) {
  struct Case {
    const char* name;
    std::int32_t timeout_ms;
    bool stop;
    IoStatus expected;
  };
  const Case cases[] = {
      {"time-out", kTimeoutMs, false, IoStatus::kTimedOut},
      {"stop", 60000, true, IoStatus::kStopped},
  };
  for (const Case& c : cases) {
    ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); });
    TlsClient client(c.timeout_ms);
    ASSERT_NE(client.context, nullptr);
    const std::unique_ptr<Transport> transport = client.Open(server.Port());
    ASSERT_NE(transport, nullptr) << c.name;
    if (c.stop) client.stop.Raise();
    EXPECT_EQ(transport->Handshake().status, c.expected) << c.name;
  }
}

TEST(TlsTransport, AHandshakeWithAPlainServerFails) {
  ScriptedServer server([](Peer& peer) { peer.Send("220 plain ESMTP\r\n"); });
  TlsClient client;
  ASSERT_NE(client.context, nullptr);
  const std::unique_ptr<Transport> transport = client.Open(server.Port());
  ASSERT_NE(transport, nullptr);
  EXPECT_EQ(transport->Handshake().status, IoStatus::kTlsFailed);
}

TEST(TlsTransport, WithoutAContextTheHandshakeFailsAndNothingIsSent) {
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); });
  CancelSignal stop;
  SocketTransportFactory factory(Settings(kTimeoutMs, stop), nullptr);
  ConnectResult opened = factory.Open(TransportTarget{"", "127.0.0.1", "", server.Port(), true});
  ASSERT_NE(opened.transport, nullptr);
  EXPECT_EQ(opened.transport->Handshake().status, IoStatus::kTlsFailed);
  opened.transport.reset();
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.Transcripts().front(), "");
}

// After a good handshake the server's session tickets make the socket
// readable with nothing to read; a wait must look past them.
TEST(TlsTransport, WaitsAfterTheHandshakeEndByTheTimeOut) {
  struct Case {
    const char* name;
    ScriptedServer::Script backend;
    IoStatus wait;
    IoStatus read;
  };
  const Case cases[] = {
      {"greeting at once", [](Peer& peer) { peer.Send("220 ready\r\n"); }, IoStatus::kOk,
       IoStatus::kOk},
      {"silent", [](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); },
       IoStatus::kTimedOut, IoStatus::kTimedOut},
      {"greeting after four time-outs",
       [](Peer& peer) {
         peer.ReadUntil("never sent", nullptr, std::chrono::milliseconds(4 * kTimeoutMs));
         peer.Send("220 late\r\n");
       },
       IoStatus::kTimedOut, IoStatus::kTimedOut},
  };
  for (const Case& c : cases) {
    ScriptedServer backend(c.backend);
    Stunnel stunnel(backend.Port());
    BRENNICK_REQUIRE_PEER(stunnel.Started(), "stunnel4");
    TlsClient client;
    ASSERT_NE(client.context, nullptr);
    const std::unique_ptr<Transport> transport = client.Open(stunnel.Port());
    ASSERT_NE(transport, nullptr) << c.name;
    ASSERT_EQ(transport->Handshake().status, IoStatus::kOk) << c.name;
    EXPECT_EQ(transport->WaitReadable(kTimeoutMs), c.wait) << c.name;
    char buffer[64] = {};
    const IoResult read = transport->ReadSome(buffer, sizeof buffer);
    EXPECT_EQ(read.status, c.read) << c.name;
    if (c.read == IoStatus::kOk) {
      EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(read.bytes)), "220 ready\r\n");
    }
  }
}

}  // namespace
}  // namespace brennick

#include "tls/tls_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket_waiter.h"
#include "net/unique_fd.h"
#include "tests/support/fake_clock.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Certificate;
using testing::FakeClock;
using testing::Peer;
using testing::ScriptedServer;
using testing::SteppingWaiter;
using testing::TempDir;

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

void DelayAcknowledgements(int fd) {
  const int zero = 0;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &zero, sizeof zero);
}

// Notes the socket's acknowledgement mode at each wait for the peer, then
// waits as the calling thread would.
class ModeAtWait final : public SocketWaiter {
 public:
  WaitOutcome WaitFor(int fd, short events, std::int32_t timeout_ms, const CancelSignal* cancel,
                      short* revents) override {
    if (events == POLLIN) at_once.push_back(AcknowledgesAtOnce(fd));
    // Delayed again, as after an answer, so that each wait must ask anew.
    DelayAcknowledgements(fd);
    return WaitForSocket(fd, events, timeout_ms, cancel, revents);
  }
  std::vector<bool> at_once;
};

// A server's small reply that waits for the acknowledgement of its previous
// record (Nagle) must not wait for a delayed one: before every wait for the
// server, inside the handshake and after it, the client acknowledges at once.
TEST(TlsSession, BeforeEveryWaitForTheServerTheClientAcknowledgesAtOnce) {
  TempDir dir;
  const Certificate certificate(dir);
  ASSERT_TRUE(certificate.made);
  ScriptedServer server([&](Peer& peer) {
    if (!peer.StartTls(certificate.cert, certificate.key)) return;
    peer.Send("220 ready\r\n");
    peer.ReadToClose(std::chrono::seconds(10));
  });
  TLSLibrary library;
  const std::unique_ptr<TLSContext> context = TLSContext::InitTLSContext(library, 2);
  ASSERT_NE(context, nullptr);
  CancelSignal stop;
  const UniqueFd fd = ConnectTo(server.Port());
  ASSERT_TRUE(fd.Valid());
  SSL* session = context->NewTLSSession();
  ASSERT_NE(session, nullptr);
  context->Attach(session, fd.Get(), "");
  ModeAtWait waiter;
  DelayAcknowledgements(fd.Get());
  ASSERT_EQ(context->TLSConnect(session, 10000, &stop, &waiter).status, IoStatus::kOk);
  const std::size_t in_handshake = waiter.at_once.size();
  EXPECT_EQ(context->TLSWaitForData(session, 10000, &stop, &waiter).status, IoStatus::kOk);
  char reply[64];
  EXPECT_GT(context->TLSRead(session, reply, sizeof reply, 10000, &stop, &waiter).bytes, 0);
  EXPECT_GE(in_handshake, 1U);
  EXPECT_GT(waiter.at_once.size(), in_handshake);
  EXPECT_EQ(waiter.at_once, std::vector<bool>(waiter.at_once.size(), true));
  context->FreeTLSSession(session);
}

// The handshake's deadline is on its waits' clock: every wait is given what
// is left of it, and it passes with that clock however soon the waits end.
TEST(TlsSession, TheHandshakesDeadlineRunsOnTheClockOfItsWaits) {
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(10)); });
  TLSLibrary library;
  const std::unique_ptr<TLSContext> context = TLSContext::InitTLSContext(library, 2);
  ASSERT_NE(context, nullptr);
  const UniqueFd fd = ConnectTo(server.Port());
  ASSERT_TRUE(fd.Valid());
  SSL* session = context->NewTLSSession();
  ASSERT_NE(session, nullptr);
  context->Attach(session, fd.Get(), "");
  FakeClock clock;
  SteppingWaiter waiter(clock, std::chrono::milliseconds(400));
  const Clock::TimePoint start = clock.Now();
  EXPECT_EQ(context->TLSConnect(session, 1000, nullptr, &waiter).status, IoStatus::kTimedOut);
  EXPECT_EQ(waiter.timeouts, (std::vector<std::int32_t>{1000, 600, 200}));
  EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(1200));
  context->FreeTLSSession(session);
}

}  // namespace
}  // namespace brennick

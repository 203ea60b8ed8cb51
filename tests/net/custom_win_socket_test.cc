#include "net/custom_win_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/plain_transport.h"
#include "net/win_socket_error.h"
#include "net/win_socket_stream.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::RefusingPort;
using testing::ScriptedServer;

// glibc refuses a label over 63 characters before any query leaves the host.
const std::string kUnresolvableName = std::string(64, 'x') + ".example";

TEST(ErrorNumbers, PosixErrorsBecomeTheirWinSockNumbers) {
  const std::pair<int, int> table[] = {
      {ECONNREFUSED, 10061}, {EADDRNOTAVAIL, 10049}, {ETIMEDOUT, 10060}, {ENETUNREACH, 10051},
      {EHOSTUNREACH, 10065}, {ECONNRESET, 10054},    {EMFILE, 10024},    {ENFILE, 10024},
      {ENOBUFS, 10055},      {ENOMEM, 10055},
  };
  for (const auto& [posix, winsock] : table) {
    EXPECT_EQ(WinSockErrorFromErrno(posix), winsock) << "errno " << posix;
  }
  EXPECT_EQ(WinSockErrorText(10024), "too many open files");
  EXPECT_EQ(WinSockErrorText(10055), "no buffer space");
}

// Segments this end has sent on its connection so far.
std::uint32_t SegmentsSent(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_segs_out;
}

TEST(OpenConnection, TheHandshakesLastAckRidesOnTheFirstWriteOfAClientThatSpeaksFirst) {
  // {speaks first, segments sent once connected, and once "GET" has gone}
  const struct {
    bool speaks_first;
    std::uint32_t connected;
    std::uint32_t written;
  } rows[] = {{true, 1, 2}, {false, 2, 3}};
  for (const auto& row : rows) {
    std::uint32_t connected = 0;
    std::uint32_t written = 0;
    // The kernel sends a held-back ACK by itself after 200 ms: an attempt
    // stalled that long by a loaded machine shows nothing and is made again.
    for (int attempt = 0; attempt < 5; ++attempt) {
      ScriptedServer server([](Peer& peer) { peer.ReadUntil("GET"); });
      PlainTransport transport(SocketSettings{});
      TransportTarget target{"", "127.0.0.1", "", server.Port()};
      target.ClientSpeaksFirst = row.speaks_first;
      const auto start = std::chrono::steady_clock::now();
      ASSERT_EQ(transport.Connect(target).status, IoStatus::kOk);
      connected = SegmentsSent(transport.OsSocket());
      ASSERT_EQ(transport.WriteSome("GET", 3).bytes, 3);
      written = SegmentsSent(transport.OsSocket());
      const auto took = std::chrono::steady_clock::now() - start;
      transport.Close();
      ASSERT_TRUE(server.WaitForConnections(1));
      EXPECT_EQ(server.Transcripts(), std::vector<std::string>{"GET"});
      if (took < std::chrono::milliseconds(100)) break;
    }
    EXPECT_EQ(connected, row.connected) << row.speaks_first;
    EXPECT_EQ(written, row.written) << row.speaks_first;
  }
}

TEST(OpenConnection, RefusedReturns10061AndLeavesTheObjectReusable) {
  RefusingPort refusing;
  ScriptedServer server([](Peer& peer) { peer.Send("hello"); });
  TCustomWinSocket socket;
  socket.SetEventMask(0);

  EXPECT_EQ(socket.OpenConnection("", "127.0.0.1", "", refusing.Port()), 10061);
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_EQ(socket.OsSocket(), kInvalidSocket);

  ASSERT_EQ(socket.OpenConnection("localhost", "", "", server.Port()), 0);
  EXPECT_TRUE(socket.IsConnected());
  const int handle = socket.OsSocket();
  EXPECT_EQ(socket.OpenConnection("", "127.0.0.1", "", server.Port()), kWsaEIsConn);
  EXPECT_EQ(socket.OsSocket(), handle);

  socket.CloseConnection();
  socket.CloseConnection();
  EXPECT_FALSE(socket.IsConnected());
}

TEST(OpenConnection, TargetsThatCannotBeReachedFailWithoutException) {
  struct Case {
    const char* name;
    std::string host;
    std::string address;
    int expected;
  };
  const Case cases[] = {
      {"unresolvable name", kUnresolvableName, "", kWsaEAddrNotAvail},
      {"nothing given", "", "", kWsaEAddrNotAvail},
      {"any address", "", "0.0.0.0", kWsaEAddrNotAvail},
      {"IPv6 literal on the IPv4 route", "", "::1", kWsaEAddrNotAvail},
  };
  for (const Case& c : cases) {
    TCustomWinSocket socket;
    socket.SetEventMask(0);
    EXPECT_EQ(socket.OpenConnection(c.host, c.address, "", 25), c.expected) << c.name;
    EXPECT_FALSE(socket.IsConnected()) << c.name;
  }
}

TEST(OpenConnection, DescriptorsAbove1024AreWaitedOn) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2048 && limit.rlim_max >= 2048) {
    limit.rlim_cur = 2048;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::vector<UniqueFd> filler;
  while (filler.size() < 1100) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid()) << "descriptor limit too low for this test";
    filler.push_back(std::move(fd));
  }
  ScriptedServer server([](Peer& peer) { peer.Send("220 ready\r\n"); });
  TCustomWinSocket socket;
  socket.SetEventMask(0);
  TWinSocketStream stream(socket, 2000);
  ASSERT_EQ(socket.OpenConnection("", "127.0.0.1", "", server.Port()), 0);
  EXPECT_GT(socket.OsSocket(), 1024);
  ASSERT_EQ(stream.WaitReadable(2000), IoStatus::kOk);
  char buffer[32];
  EXPECT_EQ(stream.ReadSome(buffer, sizeof buffer).bytes, 11);
}

TEST(OpenConnection, NoDescriptorLeftFailsWith10024AndLeavesTheObjectReusable) {
  ScriptedServer server([](Peer& peer) { peer.Send("220 ready\r\n"); });
  // Made, and used once, while descriptors are left: a sanitizer's checks
  // of a first call may need one of their own.
  TCustomWinSocket socket;
  socket.SetEventMask(0);
  SocketSettings settings;
  settings.timeout_ms = 2000;
  PlainTransport transport(settings);
  ASSERT_EQ(transport.OsSocket(), kInvalidSocket);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<UniqueFd> filler;
  for (int i = 0; i < 4096; ++i) {
    UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) break;
    filler.push_back(std::move(fd));
  }
  const int code = socket.OpenConnection("", "127.0.0.1", "", server.Port());
  const IoResult connected = transport.Connect(TransportTarget{"", "127.0.0.1", "", server.Port()});
  filler.clear();
  ::setrlimit(RLIMIT_NOFILE, &saved);

  EXPECT_EQ(code, kWsaEMFile);
  EXPECT_FALSE(socket.IsConnected());
  EXPECT_EQ(socket.OsSocket(), kInvalidSocket);
  EXPECT_EQ(connected.status, IoStatus::kFailed);
  EXPECT_EQ(connected.code, kWsaEMFile);
  EXPECT_EQ(socket.OpenConnection("", "127.0.0.1", "", server.Port()), 0);
}

// A loopback listener that never accepts, its one-place queue already
// taken: the kernel drops every further connect's SYN, as a far server would.
class FullListener {
 public:
  FullListener() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    auto* address = reinterpret_cast<sockaddr*>(&sa);
    if (::bind(listener_.Get(), address, length) != 0 || ::listen(listener_.Get(), 0) != 0 ||
        ::getsockname(listener_.Get(), address, &length) != 0) {
      return;
    }
    port_ = ntohs(sa.sin_port);
    for (int i = 0; i < 2; ++i) {
      UniqueFd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
      [[maybe_unused]] const int started = ::connect(filler.Get(), address, length);
      // The first one takes the queue's place; the second is left waiting.
      if (i == 0) WaitForSocket(filler.Get(), POLLOUT, 2000, nullptr);
      fillers_.push_back(std::move(filler));
    }
  }
  std::uint16_t Port() const { return port_; }

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> fillers_;
  std::uint16_t port_ = 0;
};

TEST(OpenConnection, AConnectLeftUnansweredEndsByTheTimeOutOrTheStop) {
  struct Case {
    const char* name;
    std::int32_t timeout_ms;
    bool stop;
    int expected;
  };
  const Case cases[] = {
      {"time-out", 300, false, kWsaETimedOut},
      {"stop", 60000, true, kConnectStoppedCode},
  };
  for (const Case& c : cases) {
    FullListener listener;
    ASSERT_NE(listener.Port(), 0) << c.name;
    CancelSignal cancel;
    if (c.stop) cancel.Raise();
    TCustomWinSocket socket;
    socket.SetEventMask(0);
    socket.ConnectTimeoutMs = c.timeout_ms;
    socket.Cancel = &cancel;
    EXPECT_EQ(socket.OpenConnection("", "127.0.0.1", "", listener.Port()), c.expected) << c.name;
    EXPECT_FALSE(socket.IsConnected()) << c.name;
    EXPECT_EQ(socket.OsSocket(), kInvalidSocket) << c.name;
  }
}

}  // namespace
}  // namespace brennick

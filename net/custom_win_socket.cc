#include "net/custom_win_socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "net/ipv6_route.h"
#include "net/win_socket_error.h"
#include "net/win_socket_stream.h"

namespace brennick {
namespace {

// The answer to a connect in progress: 0, or the errno of its failure.
int PendingConnectError(int fd) {
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return errno;
  return error;
}

}  // namespace

TCustomWinSocket::TCustomWinSocket(int handle)
    : os_socket_(handle), is_connected_(handle != kInvalidSocket) {}

TCustomWinSocket::~TCustomWinSocket() {
  if (is_connected_ && os_socket_ != kInvalidSocket) DropConnection(os_socket_);
}

int TCustomWinSocket::FinishConnect(int fd, int error) const {
  if (error != EINPROGRESS && error != EINTR) return WinSockErrorFromErrno(error);
  // A connect to this host is often done by the time the call returns: a
  // look costs less than a wait. The platform's own connect time-out is
  // minutes long: wait with ours.
  pollfd look{fd, POLLOUT, 0};
  short revents = 0;
  WaitOutcome outcome = WaitOutcome::kReady;
  if (::poll(&look, 1, 0) == 1) {
    revents = look.revents;
  } else {
    outcome = WaitForSocket(Waiter, fd, POLLOUT, ConnectTimeoutMs, Cancel, &revents);
  }
  switch (outcome) {
    case WaitOutcome::kReady:
      // Writable without an error or hang-up is connected; only a failed
      // connect needs asking for its error.
      if ((revents & (POLLERR | POLLHUP)) == 0) return 0;
      error = PendingConnectError(fd);
      return error == 0 ? 0 : WinSockErrorFromErrno(error);
    case WaitOutcome::kTimedOut:
      return kWsaETimedOut;
    case WaitOutcome::kCancelled:
      return kConnectStoppedCode;
    case WaitOutcome::kFailed:
      break;
  }
  return WinSockErrorFromErrno(errno);
}

LookupAnswer TCustomWinSocket::LookUp(const std::string& host_name) const {
  if (KnownHost != nullptr && KnownHost->name == host_name) return KnownHost->answer;
  LookupSettings settings;
  settings.ipv6 = UseIPv6;
  settings.dns_servers = DnsServers;
  settings.dns_timeout_ms = DnsTimeoutMs;
  settings.timeout_ms = ConnectTimeoutMs;
  settings.cancel = Cancel;
  settings.waiter = Waiter;
  if (Files != nullptr) settings.files = *Files;
  return LookUpHost(host_name, settings);
}

int TCustomWinSocket::OpenConnection(const std::string& host_name, const std::string& address_text,
                                     const std::string& service, std::uint16_t port) {
  if (is_connected_) return kWsaEIsConn;
  name_unresolved_ = false;
  std::string address = address_text;
  if (!host_name.empty()) {
    const LookupAnswer answer = LookUp(host_name);
    if (answer.status == LookupStatus::kStopped) return kConnectStoppedCode;
    if (answer.status != LookupStatus::kFound) {
      name_unresolved_ = true;
      return kWsaEAddrNotAvail;
    }
    address = answer.address;
    // An IPv4 answer moves the socket to the IPv4 route for good.
    UseIPv6 = answer.ipv6;
  } else if (UseIPv6) {
    UseIPv6 = IsIPv6Literal(address);
  }

  const int fd =
      ::socket(UseIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Out of descriptors or buffers: 10024 or 10055, as WinSock says it.
  if (fd < 0) return WinSockErrorFromErrno(errno);
  os_socket_ = fd;

  sockaddr_in local4{};
  sockaddr_in target4{};
  sockaddr_in6 local6{};
  sockaddr_in6 target6{};
  const sockaddr* local = nullptr;
  const sockaddr* target = nullptr;
  socklen_t length = 0;
  bool unspecified = false;
  if (UseIPv6) {
    if (!BindAddress.empty()) FillIPv6Address(local6, BindAddress, "", 0, false);
    FillIPv6Address(target6, address, service, port, true);
    local = reinterpret_cast<const sockaddr*>(&local6);
    target = reinterpret_cast<const sockaddr*>(&target6);
    length = sizeof target6;
    unspecified = IN6_IS_ADDR_UNSPECIFIED(&target6.sin6_addr);
  } else {
    if (!BindAddress.empty()) FillIPv4Address(local4, BindAddress, "", 0, false);
    FillIPv4Address(target4, address, service, port, true);
    local = reinterpret_cast<const sockaddr*>(&local4);
    target = reinterpret_cast<const sockaddr*>(&target4);
    length = sizeof target4;
    const in_addr_t ip = target4.sin_addr.s_addr;
    unspecified = ip == htonl(INADDR_ANY) || ip == htonl(INADDR_NONE);
  }
  if (!BindAddress.empty()) {
    // A failed bind is ignored: the connect goes ahead.
    [[maybe_unused]] int ignored = ::bind(fd, local, length);
  }
  if (AckWithFirstWrite) {
    // On a connecting socket the option only defers that ACK. Without it
    // the ACK goes alone, as before.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_DEFER_ACCEPT, &one, sizeof one);
  }
  int code = 0;
  if (unspecified) {
    // Linux would route 0.0.0.0 and :: to this host; an unresolved target
    // must fail, a name's as its look-up's failure.
    code = kWsaEAddrNotAvail;
    name_unresolved_ = !host_name.empty();
  } else if (Sources != nullptr) {
    // A source that cannot be bound fails the connect: none leaves from
    // an address that was not given.
    const SourceAddress* source = Sources->Next(UseIPv6);
    code = source == nullptr ? kWsaEAddrNotAvail : WinSockErrorFromErrno(BindToSource(fd, *source));
  }
  if (code == 0 && ::connect(fd, target, length) != 0) code = FinishConnect(fd, errno);

  if (code != 0) {
    DropConnection(os_socket_);
  } else {
    const int one = 1;
    // Commands are single writes answered by the server; never hold them back.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    is_connected_ = true;
  }
  return code;
}

void TCustomWinSocket::SetCork(bool corked) {
  if (os_socket_ == kInvalidSocket) return;
  const int value = corked ? 1 : 0;
  ::setsockopt(os_socket_, IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

void TCustomWinSocket::DropConnection(int handle) {
  std::lock_guard lock(access_lock_);
  if (handle == kInvalidSocket || handle != os_socket_) return;
  ::shutdown(os_socket_, SHUT_WR);
  if (Waiter != nullptr) Waiter->Forget(os_socket_);
  ::close(os_socket_);
  os_socket_ = kInvalidSocket;
  is_connected_ = false;
}

void TCustomWinSocket::AbortConnection() {
  std::lock_guard lock(access_lock_);
  if (os_socket_ == kInvalidSocket) return;
  const linger at_once{1, 0};
  ::setsockopt(os_socket_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  if (Waiter != nullptr) Waiter->Forget(os_socket_);
  ::close(os_socket_);
  os_socket_ = kInvalidSocket;
  is_connected_ = false;
}

std::uint16_t TCustomWinSocket::ResolveServicePort(const std::string& service) {
  servent entry{};
  servent* found = nullptr;
  std::array<char, 1024> buffer{};
  if (::getservbyname_r(service.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) !=
          0 ||
      found == nullptr) {
    return 0;
  }
  return ntohs(static_cast<std::uint16_t>(found->s_port));
}

void TCustomWinSocket::FillIPv4Address(sockaddr_in& sa, const std::string& address,
                                       const std::string& service, std::uint16_t port,
                                       bool for_connect) {
  sa.sin_family = AF_INET;
  if (!address.empty()) {
    sa.sin_addr.s_addr = ::inet_addr(address.c_str());
  } else if (!for_connect) {
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
  }
  sa.sin_port = htons(service.empty() ? port : ResolveServicePort(service));
}

}  // namespace brennick

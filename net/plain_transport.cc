#include "net/plain_transport.h"

#include "net/win_socket_error.h"

namespace brennick {
namespace {

// A stream is refused over a socket that is not in blocking use.
TCustomWinSocket& InBlockingUse(TCustomWinSocket& socket) {
  socket.SetEventMask(0);
  return socket;
}

}  // namespace

PlainTransport::PlainTransport(const SocketSettings& settings)
    : stream_(InBlockingUse(socket_), settings.timeout_ms, settings.cancel) {
  socket_.UseIPv6 = settings.ipv6;
  socket_.DnsServers = settings.dns_servers;
  socket_.DnsTimeoutMs = settings.dns_timeout_ms;
  socket_.Files = settings.resolver_files;
  socket_.KnownHost = settings.known_host;
  socket_.Cancel = settings.cancel;
  socket_.ConnectTimeoutMs = settings.timeout_ms;
  socket_.Sources = settings.sources.get();
}

IoResult PlainTransport::Connect(const TransportTarget& target) {
  socket_.Waiter = target.Waiter;
  socket_.AckWithFirstWrite = target.ClientSpeaksFirst;
  const int code =
      socket_.OpenConnection(target.HostName, target.Address, target.Service, target.Port);
  switch (code) {
    case 0:
      return {};
    case kWsaETimedOut:
      return {0, IoStatus::kTimedOut, code};
    case kConnectStoppedCode:
      return {0, IoStatus::kStopped, code};
    case kWsaEAddrNotAvail:
      // The same number for a name that gave no address as for no local
      // port left: only the first is the name's failure.
      if (socket_.NameUnresolved()) return {0, IoStatus::kUnresolved, code};
      break;
    default:
      break;
  }
  return {0, IoStatus::kFailed, code};
}

}  // namespace brennick

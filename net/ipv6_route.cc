#include "net/ipv6_route.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstring>

#include "net/custom_win_socket.h"

namespace brennick {

std::string IPv6ToText(const Ipv6Bytes& address) {
  std::string text;
  for (std::size_t group = 0; group < 8; ++group) {
    const unsigned value = static_cast<unsigned>(address[2 * group] << 8 | address[2 * group + 1]);
    char digits[8];
    const int count = std::snprintf(digits, sizeof digits, "%x", value);
    if (group != 0) text += ':';
    if (count % 2 == 1) text += '0';
    text += digits;
  }
  return text;
}

bool IsIPv6Literal(const std::string& text) { return text.find(':') != std::string::npos; }

std::string ResolveIPv6(const std::string& name, const std::optional<DnsServer>& server,
                        std::int32_t timeout_ms, const CancelSignal* cancel, SocketWaiter* waiter) {
  if (!server) return {};
  TDnsQuery query;
  query.TimeoutMs = timeout_ms;
  query.Server = *server;
  query.Cancel = cancel;
  query.Waiter = waiter;
  if (!query.QueryAAAA(name.substr(0, 255)) || query.ReplyCode != 0 || query.AnswerCount == 0) {
    return {};
  }
  Ipv6Bytes first{};
  query.GetIpv6Answer(0, first);
  return IPv6ToText(first);
}

void PrepareIPv6Target(TCustomWinSocket& socket, std::string& host_name, std::string& address) {
  if (!address.empty()) {
    socket.UseIPv6 = IsIPv6Literal(address);
    return;
  }
  if (host_name.empty()) return;
  const std::string resolved = ResolveIPv6(host_name, socket.DnsServerEntry, socket.DnsTimeoutMs,
                                           socket.Cancel, socket.Waiter);
  if (resolved.empty()) {
    socket.UseIPv6 = false;  // the IPv4 route resolves the name instead
    return;
  }
  address = resolved;
  host_name.clear();
}

void FillIPv6Address(sockaddr_in6& sa, const std::string& address, const std::string& service,
                     std::uint16_t port, bool for_connect) {
  std::memset(&sa, 0, sizeof sa);
  if (!address.empty() && LoadIPv6Helper()) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | (for_connect ? 0 : AI_PASSIVE);
    hints.ai_family = AF_INET6;
    addrinfo* result = nullptr;
    const std::string port_text = std::to_string(port);
    if (::getaddrinfo(address.c_str(), port_text.c_str(), &hints, &result) == 0 &&
        result != nullptr) {
      std::memcpy(&sa, result->ai_addr, std::min<std::size_t>(result->ai_addrlen, sizeof sa));
      ::freeaddrinfo(result);
      return;
    }
  }
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(service.empty() ? port : TCustomWinSocket::ResolveServicePort(service));
}

}  // namespace brennick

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

LookupAnswer ResolveIPv6(const std::string& name, const std::vector<DnsServer>& servers,
                         const DnsAsk& ask) {
  TDnsQuery reply;
  switch (AskServers(name.substr(0, 255), kDnsTypeAaaa, servers, ask, reply)) {
    case DnsAskEnd::kStopped:
      return NoAddress(LookupStatus::kStopped);
    case DnsAskEnd::kAnswered:
      break;
    case DnsAskEnd::kNoSuchName:
    case DnsAskEnd::kNoAnswer:
      return NoAddress(LookupStatus::kNoAnswer);
  }
  if (reply.AnswerCount == 0) return NoAddress(LookupStatus::kNoAnswer);
  if (reply.Ipv6Count == 0) return NoAddress(LookupStatus::kNoSuchName);
  Ipv6Bytes first{};
  reply.GetIpv6Answer(0, first);
  return {LookupStatus::kFound, IPv6ToText(first), true};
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

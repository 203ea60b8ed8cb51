#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <string>

#include "net/dns_query.h"

namespace brennick {

class TCustomWinSocket;

// Eight groups of two or four lowercase hex digits: 2001:0db8:00:00:00:00:00:01.
std::string IPv6ToText(const Ipv6Bytes& address);

bool IsIPv6Literal(const std::string& text);

// The first AAAA answer for `name` from `server`, in IPv6ToText form; the
// all-zero address when the answer holds records but none of that type;
// empty when there is no server or no usable answer.
std::string ResolveIPv6(const std::string& name, const std::optional<DnsServer>& server,
                        std::int32_t timeout_ms = 5000, const CancelSignal* cancel = nullptr,
                        SocketWaiter* waiter = nullptr);

// Turns a host name into an IPv6 address, or moves the socket to the IPv4
// route for good (an IPv4 literal, or a name with no IPv6 answer).
void PrepareIPv6Target(TCustomWinSocket& socket, std::string& host_name, std::string& address);

// A numeric address and port into an IPv6 socket address; :: with the port
// when the address is empty or not numeric.
void FillIPv6Address(sockaddr_in6& sa, const std::string& address, const std::string& service,
                     std::uint16_t port, bool for_connect);

}  // namespace brennick

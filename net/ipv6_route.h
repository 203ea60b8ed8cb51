#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/dns_query.h"
#include "net/name_lookup.h"

namespace brennick {

// Eight groups of two or four lowercase hex digits: 2001:0db8:00:00:00:00:00:01.
std::string IPv6ToText(const Ipv6Bytes& address);

bool IsIPv6Literal(const std::string& text);

// The AAAA look-up of the IPv6 route, asking `servers` (numeric) in order:
// kFound with the first AAAA answer in IPv6ToText form; kNoSuchName when
// the answer holds records but none of that type; kStopped; kNoAnswer when
// there is no usable answer, and the IPv4 way decides.
LookupAnswer ResolveIPv6(const std::string& name, const std::vector<DnsServer>& servers,
                         const DnsAsk& ask);

// A numeric address and port into an IPv6 socket address; :: with the port
// when the address is empty or not numeric.
void FillIPv6Address(sockaddr_in6& sa, const std::string& address, const std::string& service,
                     std::uint16_t port, bool for_connect);

}  // namespace brennick

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/cancel_signal.h"
#include "net/dns_query.h"
#include "net/resolver_files.h"
#include "net/socket_waiter.h"

namespace brennick {

enum class LookupStatus : std::uint8_t {
  kFound,
  kNoSuchName,  // the servers said so, or the name cannot be one
  kNoAnswer,    // no server answered in time
  kStopped,     // the cancel signal was raised
};

// Where a connection to a host name goes.
struct LookupAnswer {
  LookupStatus status = LookupStatus::kNoAnswer;
  // A numeric address, with kFound; IPv6 when `ipv6`.
  std::string address;
  bool ipv6 = false;
};

// An answer without an address, and why.
inline LookupAnswer NoAddress(LookupStatus status) { return {status, {}, false}; }

// A name looked up once for a whole run, and its answer: connections to it
// ask no resolver again.
struct KnownName {
  std::string name;
  LookupAnswer answer;
};

struct LookupSettings {
  // The IPv6 route: AAAA records from `dns_servers` (each asked for at most
  // `dns_timeout_ms`) before the IPv4 way.
  bool ipv6 = false;
  std::vector<DnsServer> dns_servers;
  std::int32_t dns_timeout_ms = 5000;
  // The whole look-up ends within this, whatever the files say.
  std::int32_t timeout_ms = 60000;
  const CancelSignal* cancel = nullptr;
  // Where its waits happen: on a loop, only the fiber of the caller waits.
  SocketWaiter* waiter = nullptr;
  ResolverFiles files;
};

// The address a connection to `name` goes to. A numeric address needs no
// look-up. The IPv6 route asks the DNS servers given for AAAA records
// first; when they have no answer, or none were given, the hosts file's
// IPv6 address, and without servers `localhost` is ::1. Then the IPv4 way:
// the hosts file (and `localhost` is 127.0.0.1), then the A records of the
// servers of the resolver configuration, with its search domains. Nothing
// is asked for a name that cannot be one.
LookupAnswer LookUpHost(const std::string& name, const LookupSettings& settings);

// A name a query can carry: labels of letters, digits, '-' and '_', 1 to 63
// characters each, 253 in all, a final dot allowed.
bool IsHostName(std::string_view name);

// Why a look-up found nothing, in words: "no such name" or "no answer".
const char* LookupStatusText(LookupStatus status);

}  // namespace brennick

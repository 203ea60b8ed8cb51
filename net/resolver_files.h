#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/dns_query.h"

namespace brennick {

// Where the system's look-up of host names takes its names and servers.
struct ResolverFiles {
  std::string hosts = "/etc/hosts";
  std::string resolv_conf = "/etc/resolv.conf";
  // Of the servers the configuration names, which has no word for a port.
  std::uint16_t dns_port = 53;
};

// What the resolver configuration says about a look-up over DNS.
struct ResolverConfig {
  // In order; the local host's resolver when the file names none.
  std::vector<DnsServer> servers;
  // Domains tried after (or, for a name of fewer than `ndots` dots, before)
  // the name itself.
  std::vector<std::string> search;
  std::int32_t ndots = 1;
  // How long each server is asked at most, and how many rounds.
  std::int32_t timeout_ms = 5000;
  std::int32_t attempts = 2;
};

// Reads resolv.conf(5): nameserver, domain, search and options lines; what
// it cannot read, or a file that is missing or no regular file, leaves the
// defaults. Its servers are asked on `dns_port`.
ResolverConfig ReadResolverConfig(const std::string& path, std::uint16_t dns_port = 53);

// The first address of `family` (AF_INET or AF_INET6) that the hosts(5)
// file at `path` gives `name`, as written there; none when it names it not.
std::optional<std::string> HostsFileAddress(const std::string& path, const std::string& name,
                                            int family);

}  // namespace brennick

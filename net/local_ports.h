#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/source_addresses.h"

namespace brennick {

// The ports a connect picks its local port from: the ephemeral range less
// the reserved ports in it. Each source address reaches one server port
// through at most `usable` of them.
struct LocalPortRange {
  std::int32_t low = 0;
  std::int32_t high = 0;
  std::int64_t usable = 0;
};

// From the texts of net.ipv4.ip_local_port_range ("LOW HIGH") and
// ip_local_reserved_ports ("A,B-C"); none when the first is no range.
std::optional<LocalPortRange> ParseLocalPortRange(std::string_view range,
                                                  std::string_view reserved);
// This network namespace's; none when it cannot be read.
std::optional<LocalPortRange> ReadLocalPortRange();

// Which family the run's connections take: known from an address, or from
// the route a name takes without --ipv6; none when a look-up decides.
struct PortNeed {
  std::int64_t connections = 0;
  std::optional<bool> ipv6;
};

// Says when `need` connections at once to one server take more local ports
// than the source addresses give (none given: one, the route's), or when a
// source is of no use: none of the family, or no address of this host.
// `lower` names what the user lowers ("--threads").
std::optional<std::string> LocalPortProblem(const PortNeed& need,
                                            const std::vector<SourceAddress>& sources,
                                            std::string_view lower);

}  // namespace brennick

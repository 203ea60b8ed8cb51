#pragma once

#include <string>

namespace brennick {

// True when `address` (IPv4 or IPv6, as text) is this host's own: a
// loopback address or one of its interfaces'. A server there shares the
// host's processors with the clients that load it.
bool IsLocalAddress(const std::string& address);

}  // namespace brennick

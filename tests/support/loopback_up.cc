/*
 * Sets the interface's up flag through a throwaway datagram socket, which only serves as a handle
 * for the ioctls.
 */
#include "tests/support/loopback_up.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>

#include "net/unique_fd.h"

namespace brennick::testing {

bool BringUpLoopback() {
  const UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (!probe.Valid() || ::ioctl(probe.Get(), SIOCGIFFLAGS, &request) != 0) return false;
  // The set call replaces the flags as a whole, so the ones just read are kept.
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  return ::ioctl(probe.Get(), SIOCSIFFLAGS, &request) == 0;
}

}  // namespace brennick::testing

#include "tests/faults/silent_resolver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace brennick::testing {

SilentResolver::SilentResolver() : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket_.Valid() ||
      ::bind(socket_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    failure_ = std::string("a name server socket on 127.0.0.1:53: ") + std::strerror(errno);
    return;
  }
  const std::string conf =
      dir_.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
  mounted_ = ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
  if (!mounted_) {
    failure_ = std::string("mounting a resolv.conf over /etc/resolv.conf: ") + std::strerror(errno);
  }
}

SilentResolver::~SilentResolver() {
  if (mounted_) ::umount2("/etc/resolv.conf", MNT_DETACH);
}

}  // namespace brennick::testing

#include "net/local_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace brennick {
namespace {

bool SameAddress(const sockaddr* interface, const in_addr* v4, const in6_addr* v6) {
  if (interface == nullptr) return false;
  if (v4 != nullptr && interface->sa_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(interface)->sin_addr.s_addr == v4->s_addr;
  }
  if (v6 != nullptr && interface->sa_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(interface)->sin6_addr, v6,
                       sizeof *v6) == 0;
  }
  return false;
}

}  // namespace

bool IsLocalAddress(const std::string& address) {
  in_addr v4{};
  in6_addr v6{};
  bool is_v4 = ::inet_pton(AF_INET, address.c_str(), &v4) == 1;
  bool is_v6 = !is_v4 && ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
  if (!is_v4 && !is_v6) return false;
  if (is_v6 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    // An IPv4 address written the IPv6 way is that IPv4 address.
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    is_v4 = true;
    is_v6 = false;
  }
  if (is_v4 && (ntohl(v4.s_addr) >> 24) == 127) return true;
  if (is_v6 && IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (SameAddress(entry->ifa_addr, is_v4 ? &v4 : nullptr, is_v6 ? &v6 : nullptr)) return true;
  }
  return false;
}

}  // namespace brennick

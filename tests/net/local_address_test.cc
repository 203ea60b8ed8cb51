#include "net/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>
#include <string>

namespace brennick {
namespace {

struct AddressCase {
  const char* address;
  bool local;
};

class LocalAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(LocalAddressTest, LoopbackAndThisHostsOwnAreLocal) {
  EXPECT_EQ(IsLocalAddress(GetParam().address), GetParam().local) << GetParam().address;
}

// The documentation ranges belong to no host.
INSTANTIATE_TEST_SUITE_P(
    Addresses, LocalAddressTest,
    ::testing::Values(AddressCase{"127.0.0.1", true}, AddressCase{"127.4.5.6", true},
                      AddressCase{"::1", true}, AddressCase{"::ffff:127.0.0.1", true},
                      AddressCase{"192.0.2.1", false}, AddressCase{"::ffff:192.0.2.1", false},
                      AddressCase{"2001:db8::1", false}, AddressCase{"localhost", false},
                      AddressCase{"", false}));

TEST(LocalAddress, AnInterfacesAddressIsLocal) {
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::string found;
  for (const ifaddrs* entry = list; entry != nullptr && found.empty(); entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
    if ((ntohl(address.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address, text, sizeof text) != nullptr) found = text;
  }
  if (found.empty()) GTEST_SKIP() << "no interface but loopback";
  EXPECT_TRUE(IsLocalAddress(found)) << found;
}

}  // namespace
}  // namespace brennick

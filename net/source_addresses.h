#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brennick {

// A local address connections leave from, in network order.
struct SourceAddress {
  bool ipv6 = false;
  // IPv4 in the first four bytes.
  std::uint8_t bytes[16] = {};

  friend bool operator==(const SourceAddress&, const SourceAddress&) = default;
};

// More addresses than any run can use ports of; a /16 of IPv4.
inline constexpr std::size_t kMostSourceAddresses = 65536;

// "ADDR[-ADDR]" entries separated by ';', each address a.b.c.d, an IPv6
// address or one in brackets; a range holds both ends. Appends to `out`,
// or says what is wrong with the text.
std::optional<std::string> ParseSourceAddresses(std::string_view text,
                                                std::vector<SourceAddress>& out);

// The address as it would be typed.
std::string SourceAddressText(const SourceAddress& address);

// Binds the socket `fd`, of the address's family, to it, the port chosen
// only at the connect (IP_BIND_ADDRESS_NO_PORT), so that it is unique per
// target rather than taken from the whole range: 0, or the errno.
int BindToSource(int fd, const SourceAddress& address);

// The addresses a run's connections are spread over, each family in turn
// apart: a socket's family is known only once its target is.
class SourcePool {
 public:
  explicit SourcePool(const std::vector<SourceAddress>& addresses);
  SourcePool(const SourcePool&) = delete;
  SourcePool& operator=(const SourcePool&) = delete;

  std::size_t Count(bool ipv6) const { return (ipv6 ? v6_ : v4_).size(); }
  // From any thread: the next address of the family, round robin; none
  // when there is none of it.
  const SourceAddress* Next(bool ipv6);

 private:
  std::vector<SourceAddress> v4_;
  std::vector<SourceAddress> v6_;
  std::atomic<std::uint64_t> next_v4_{0};
  std::atomic<std::uint64_t> next_v6_{0};
};

}  // namespace brennick

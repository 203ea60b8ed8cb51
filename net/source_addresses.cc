#include "net/source_addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brennick {
namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::optional<SourceAddress> AddressOf(std::string_view text) {
  text = Trimmed(text);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string nul_ended(text);
  SourceAddress address;
  if (::inet_pton(AF_INET, nul_ended.c_str(), address.bytes) == 1) return address;
  address.ipv6 = true;
  if (::inet_pton(AF_INET6, nul_ended.c_str(), address.bytes) == 1) return address;
  return std::nullopt;
}

// The next address: one more, as a big-endian number.
void Increment(SourceAddress& address) {
  for (int i = address.ipv6 ? 15 : 3; i >= 0; --i) {
    if (++address.bytes[i] != 0) return;
  }
}

// The order of two addresses of one family.
bool Below(const SourceAddress& a, const SourceAddress& b) {
  return std::memcmp(a.bytes, b.bytes, a.ipv6 ? 16 : 4) < 0;
}

std::string Quoted(std::string_view text) { return "'" + std::string(Trimmed(text)) + "'"; }

}  // namespace

std::optional<std::string> ParseSourceAddresses(std::string_view text,
                                                std::vector<SourceAddress>& out) {
  std::size_t total = out.size();
  while (true) {
    const std::size_t end = std::min(text.find(';'), text.size());
    const std::string_view entry = text.substr(0, end);
    if (!Trimmed(entry).empty()) {
      const std::size_t dash = entry.find('-');
      const std::string_view low_text = entry.substr(0, dash);
      const std::string_view high_text =
          dash == std::string_view::npos ? low_text : entry.substr(dash + 1);
      const auto low = AddressOf(low_text);
      const auto high = AddressOf(high_text);
      if (!low || !high) {
        return "--source: " + Quoted(low ? high_text : low_text) + " is no IPv4 or IPv6 address";
      }
      if (low->ipv6 != high->ipv6) {
        return "--source: the range " + Quoted(entry) + " goes from one family to the other";
      }
      if (Below(*high, *low)) return "--source: the range " + Quoted(entry) + " goes down";
      for (SourceAddress next = *low;; Increment(next)) {
        if (total == kMostSourceAddresses) {
          return "--source gives more than " + std::to_string(kMostSourceAddresses) + " addresses";
        }
        out.push_back(next);
        total += 1;
        if (next == *high) break;
      }
    }
    if (end == text.size()) break;
    text.remove_prefix(end + 1);
  }
  if (out.empty()) return std::string("--source needs an address");
  return std::nullopt;
}

std::string SourceAddressText(const SourceAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes, text, sizeof text);
  return text;
}

int BindToSource(int fd, const SourceAddress& address) {
  const int one = 1;
  if (::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one) != 0) return errno;
  sockaddr_in local4{};
  sockaddr_in6 local6{};
  int result = 0;
  if (address.ipv6) {
    local6.sin6_family = AF_INET6;
    std::memcpy(&local6.sin6_addr, address.bytes, sizeof local6.sin6_addr);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&local6), sizeof local6);
  } else {
    local4.sin_family = AF_INET;
    std::memcpy(&local4.sin_addr, address.bytes, sizeof local4.sin_addr);
    result = ::bind(fd, reinterpret_cast<const sockaddr*>(&local4), sizeof local4);
  }
  return result == 0 ? 0 : errno;
}

SourcePool::SourcePool(const std::vector<SourceAddress>& addresses) {
  for (const SourceAddress& address : addresses) (address.ipv6 ? v6_ : v4_).push_back(address);
}

const SourceAddress* SourcePool::Next(bool ipv6) {
  const std::vector<SourceAddress>& family = ipv6 ? v6_ : v4_;
  if (family.empty()) return nullptr;
  const std::uint64_t turn = (ipv6 ? next_v6_ : next_v4_).fetch_add(1, std::memory_order_relaxed);
  return &family[turn % family.size()];
}

}  // namespace brennick

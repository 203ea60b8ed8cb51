#include "net/resolver_files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <functional>
#include <string_view>

#include "net/regular_file.h"

namespace brennick {
namespace {

// Longer lines are no entry of either file: skipped whole, never cut.
constexpr std::size_t kLongestLine = 1024;
// Hosts files of blocking lists run to megabytes; more is no hosts file.
constexpr std::size_t kHostsBytes = 16u << 20;
constexpr std::size_t kResolvConfBytes = 64u << 10;
constexpr std::size_t kChunkBytes = 4096;
// As the C library: three servers, six search domains.
constexpr std::size_t kMostServers = 3;
constexpr std::size_t kMostSearchDomains = 6;

// Calls `take` with each line of the regular file at `path` within its
// first `most_bytes` bytes, until it returns false. A line cut by that
// bound is not taken. A FIFO or a device is no file here: it is not read.
void ForEachLine(const std::string& path, std::size_t most_bytes,
                 const std::function<bool(std::string_view)>& take) {
  int error = 0;
  const UniqueFd file = OpenRegularFile(path, error);
  if (!file.Valid()) return;
  std::string chunk(kChunkBytes, '\0');
  std::string line;
  bool too_long = false;
  bool at_end = false;
  std::size_t total = 0;
  while (total < most_bytes) {
    const ssize_t got =
        ::read(file.Get(), chunk.data(), std::min(chunk.size(), most_bytes - total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      at_end = got == 0;
      break;
    }
    total += static_cast<std::size_t>(got);
    for (const char c : std::string_view(chunk.data(), static_cast<std::size_t>(got))) {
      if (c == '\n') {
        if (!too_long && !take(line)) return;
        line.clear();
        too_long = false;
      } else if (!too_long) {
        too_long = line.size() == kLongestLine;
        if (too_long) {
          line.clear();
        } else {
          line += c;
        }
      }
    }
  }
  if (at_end && !too_long && !line.empty()) take(line);
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The words of a line before its comment (`#`, or `;` when asked).
std::vector<std::string_view> Words(std::string_view line, bool semicolon_comments) {
  line = line.substr(0, line.find('#'));
  if (semicolon_comments) line = line.substr(0, line.find(';'));
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && Blank(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

bool IsAddress(std::string_view text, int family) {
  const std::string copy(text);
  std::uint8_t bytes[sizeof(in6_addr)];
  return ::inet_pton(family, copy.c_str(), bytes) == 1;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// "name:N" of an options line: N within [least, most], or none.
std::optional<std::int32_t> OptionValue(std::string_view option, std::string_view name,
                                        std::int32_t least, std::int32_t most) {
  if (!option.starts_with(name) || option.size() <= name.size() || option[name.size()] != ':') {
    return std::nullopt;
  }
  const std::string_view digits = option.substr(name.size() + 1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range)
    value = most;
  else if (error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, least, most));
}

}  // namespace

ResolverConfig ReadResolverConfig(const std::string& path, std::uint16_t dns_port) {
  ResolverConfig config;
  ForEachLine(path, kResolvConfBytes, [&config, dns_port](std::string_view line) {
    const std::vector<std::string_view> words = Words(line, true);
    if (words.size() < 2) return true;
    const std::string_view key = words[0];
    if (key == "nameserver") {
      // A scoped address (fe80::1%eth0) needs its interface: left out.
      const std::string_view address = words[1];
      if (config.servers.size() < kMostServers &&
          (IsAddress(address, AF_INET) || IsAddress(address, AF_INET6))) {
        config.servers.push_back(DnsServer{std::string(address), "", dns_port});
      }
    } else if (key == "domain" || key == "search") {
      // The last of these lines wins, as in the C library.
      config.search.clear();
      for (std::size_t i = 1; i < words.size() && config.search.size() < kMostSearchDomains; ++i) {
        const std::string_view domain = WithoutFinalDot(words[i]);
        if (!domain.empty()) config.search.emplace_back(domain);
      }
    } else if (key == "options") {
      for (std::size_t i = 1; i < words.size(); ++i) {
        if (const auto v = OptionValue(words[i], "ndots", 0, 15)) config.ndots = *v;
        if (const auto v = OptionValue(words[i], "timeout", 1, 30)) config.timeout_ms = *v * 1000;
        if (const auto v = OptionValue(words[i], "attempts", 1, 5)) config.attempts = *v;
      }
    }
    return true;
  });
  if (config.servers.empty()) config.servers.push_back(DnsServer{"127.0.0.1", "", dns_port});
  return config;
}

std::optional<std::string> HostsFileAddress(const std::string& path, const std::string& name,
                                            int family) {
  const std::string_view wanted = WithoutFinalDot(name);
  std::optional<std::string> found;
  if (wanted.empty()) return found;
  ForEachLine(path, kHostsBytes, [&](std::string_view line) {
    const std::vector<std::string_view> words = Words(line, false);
    if (words.size() < 2 || !IsAddress(words[0], family)) return true;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (EqualNoCase(WithoutFinalDot(words[i]), wanted)) {
        found = std::string(words[0]);
        return false;
      }
    }
    return true;
  });
  return found;
}

}  // namespace brennick

#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "net/ipv6_route.h"

namespace brennick {
namespace {

constexpr std::size_t kLongestName = 253;
constexpr std::size_t kLongestLabel = 63;

bool IsAddress(const std::string& text, int family) {
  std::uint8_t bytes[sizeof(in6_addr)];
  return ::inet_pton(family, text.c_str(), bytes) == 1;
}

std::string_view WithoutFinalDot(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

// `localhost` and the names under it are this host, answered or not by the
// hosts file: the servers of the resolver configuration are not asked.
bool IsLocalhost(std::string_view name) {
  name = WithoutFinalDot(name);
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return lower == "localhost" || lower.ends_with(".localhost");
}

LookupAnswer Found(std::string address, bool ipv6) {
  return {LookupStatus::kFound, std::move(address), ipv6};
}

// The names to ask for `name`, in order: with a final dot, the name alone;
// else the name and the search domains, the name first when it has at
// least `ndots` dots.
std::vector<std::string> NamesToTry(const std::string& name, const ResolverConfig& config) {
  if (name.back() == '.') return {std::string(WithoutFinalDot(name))};
  const auto dots = static_cast<std::int32_t>(std::count(name.begin(), name.end(), '.'));
  std::vector<std::string> names;
  if (dots >= config.ndots) names.push_back(name);
  for (const std::string& domain : config.search) {
    std::string candidate = name;
    candidate += '.';
    candidate += domain;
    if (IsHostName(candidate)) names.push_back(std::move(candidate));
  }
  if (dots < config.ndots) names.push_back(name);
  return names;
}

// The A records of the servers of the resolver configuration.
LookupAnswer LookUpOverDns(const std::string& name, const LookupSettings& settings,
                           Clock::TimePoint deadline) {
  const ResolverConfig config =
      ReadResolverConfig(settings.files.resolv_conf, settings.files.dns_port);
  const DnsAsk ask{config.timeout_ms, config.attempts, deadline, settings.cancel, settings.waiter};
  for (const std::string& candidate : NamesToTry(name, config)) {
    TDnsQuery reply;
    switch (AskServers(candidate, kDnsTypeA, config.servers, ask, reply)) {
      case DnsAskEnd::kAnswered:
        if (reply.Ipv4Count > 0) {
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, reply.Ipv4Answers[0].data(), text, sizeof text);
          return Found(text, false);
        }
        break;  // the name without an address: the next one
      case DnsAskEnd::kNoSuchName:
        break;
      case DnsAskEnd::kNoAnswer:
        // As the C library: servers that do not answer end the search.
        return NoAddress(LookupStatus::kNoAnswer);
      case DnsAskEnd::kStopped:
        return NoAddress(LookupStatus::kStopped);
    }
  }
  return NoAddress(LookupStatus::kNoSuchName);
}

// The system's way for an IPv4 address: the hosts file, then DNS.
LookupAnswer LookUpIPv4(const std::string& name, const LookupSettings& settings,
                        Clock::TimePoint deadline) {
  if (IsAddress(name, AF_INET)) return Found(name, false);
  if (!IsHostName(name)) return NoAddress(LookupStatus::kNoSuchName);
  if (auto address = HostsFileAddress(settings.files.hosts, name, AF_INET)) {
    return Found(std::move(*address), false);
  }
  if (IsLocalhost(name)) return Found("127.0.0.1", false);
  return LookUpOverDns(name, settings, deadline);
}

// The IPv6 route's servers as numeric addresses, those given by name
// looked up the IPv4 way first; none once the look-up was stopped.
std::optional<std::vector<DnsServer>> NumericServers(const LookupSettings& settings,
                                                     Clock::TimePoint deadline) {
  std::vector<DnsServer> servers;
  for (const DnsServer& server : settings.dns_servers) {
    if (server.HostName.empty()) {
      servers.push_back(server);
      continue;
    }
    const LookupAnswer answer = LookUpIPv4(server.HostName, settings, deadline);
    if (answer.status == LookupStatus::kStopped) return std::nullopt;
    if (answer.status == LookupStatus::kFound) {
      servers.push_back(DnsServer{answer.address, "", server.Port});
    }
  }
  return servers;
}

}  // namespace

bool IsHostName(std::string_view name) {
  name = WithoutFinalDot(name);
  if (name.empty() || name.size() > kLongestName) return false;
  std::size_t label = 0;
  for (const char c : name) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                         (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > kLongestLabel) return false;
  }
  return label != 0;
}

LookupAnswer LookUpHost(const std::string& name, const LookupSettings& settings) {
  if (settings.ipv6 && IsAddress(name, AF_INET6)) return Found(name, true);
  if (IsAddress(name, AF_INET)) return Found(name, false);
  if (!IsHostName(name)) return NoAddress(LookupStatus::kNoSuchName);
  if (settings.cancel != nullptr && settings.cancel->Raised())
    return NoAddress(LookupStatus::kStopped);
  const Clock& clock = WaitClockOf(settings.waiter);
  const Clock::TimePoint deadline =
      clock.Now() + std::chrono::milliseconds(std::max(settings.timeout_ms, 0));
  if (settings.ipv6) {
    // The servers given are asked before anything this host says, even
    // for `localhost`: their answer is what the run is pointed at.
    if (!settings.dns_servers.empty()) {
      const auto servers = NumericServers(settings, deadline);
      if (!servers) return NoAddress(LookupStatus::kStopped);
      const DnsAsk ask{settings.dns_timeout_ms, 1, deadline, settings.cancel, settings.waiter};
      LookupAnswer answer = ResolveIPv6(name, *servers, ask);
      if (answer.status != LookupStatus::kNoAnswer) return answer;
    }
    if (auto address = HostsFileAddress(settings.files.hosts, name, AF_INET6)) {
      return Found(std::move(*address), true);
    }
    // Without servers to ask, this host is its IPv6 loopback.
    if (settings.dns_servers.empty() && IsLocalhost(name)) return Found("::1", true);
  }
  return LookUpIPv4(name, settings, deadline);
}

const char* LookupStatusText(LookupStatus status) {
  switch (status) {
    case LookupStatus::kFound:
      return "found";
    case LookupStatus::kNoSuchName:
      return "no such name";
    case LookupStatus::kNoAnswer:
      return "no answer";
    case LookupStatus::kStopped:
      return "stopped";
  }
  return "";
}

}  // namespace brennick

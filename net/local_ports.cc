#include "net/local_ports.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "net/regular_file.h"
#include "net/unique_fd.h"

namespace brennick {
namespace {

constexpr std::size_t kMostProcText = 65536;

// The next number of `text` after spaces, moving past it; none at its end
// or before anything else.
std::optional<std::int32_t> TakeNumber(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Reserved ports within [low, high], from "A,B-C".
std::int64_t ReservedWithin(std::string_view reserved, std::int32_t low, std::int32_t high) {
  std::int64_t count = 0;
  while (!reserved.empty()) {
    const std::size_t comma = std::min(reserved.find(','), reserved.size());
    std::string_view entry = reserved.substr(0, comma);
    const auto first = TakeNumber(entry);
    std::optional<std::int32_t> last = first;
    if (!entry.empty() && entry.front() == '-') {
      entry.remove_prefix(1);
      last = TakeNumber(entry);
    }
    if (first && last) {
      const std::int32_t from = std::max(*first, low);
      const std::int32_t to = std::min(*last, high);
      if (from <= to) count += to - from + 1;
    }
    reserved.remove_prefix(std::min(comma + 1, reserved.size()));
  }
  return count;
}

std::string FileText(const char* path) {
  std::string text;
  if (ReadRegularFile(path, kMostProcText, text)) return {};
  return text;
}

// Why the source cannot be bound, in words; none when it can. Takes no port.
std::optional<std::string> BindProblem(const SourceAddress& source) {
  const UniqueFd fd(::socket(source.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int error = fd.Valid() ? BindToSource(fd.Get(), source) : errno;
  if (error != 0) return std::string(std::strerror(error));
  return std::nullopt;
}

std::string Plural(std::int64_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

std::optional<LocalPortRange> ParseLocalPortRange(std::string_view range,
                                                  std::string_view reserved) {
  const auto low = TakeNumber(range);
  const auto high = TakeNumber(range);
  if (!low || !high || *low < 1 || *high > 65535 || *high < *low) return std::nullopt;
  LocalPortRange ports{*low, *high, 0};
  ports.usable = std::int64_t{*high} - *low + 1 - ReservedWithin(reserved, *low, *high);
  return ports;
}

std::optional<LocalPortRange> ReadLocalPortRange() {
  return ParseLocalPortRange(FileText("/proc/sys/net/ipv4/ip_local_port_range"),
                             FileText("/proc/sys/net/ipv4/ip_local_reserved_ports"));
}

std::optional<std::string> LocalPortProblem(const PortNeed& need,
                                            const std::vector<SourceAddress>& sources,
                                            std::string_view lower) {
  std::int64_t of_family = 0;
  const std::int64_t v6 = std::count_if(sources.begin(), sources.end(),
                                        [](const SourceAddress& source) { return source.ipv6; });
  const auto v4 = static_cast<std::int64_t>(sources.size()) - v6;
  if (need.ipv6) {
    of_family = *need.ipv6 ? v6 : v4;
    if (!sources.empty() && of_family == 0) {
      return std::string("--source gives no ") + (*need.ipv6 ? "IPv6" : "IPv4") +
             " address, and the server is reached over " + (*need.ipv6 ? "IPv6" : "IPv4");
    }
  } else {
    of_family = std::max(v4, v6);
  }
  for (const SourceAddress& source : sources) {
    if (auto problem = BindProblem(source)) {
      return "--source " + SourceAddressText(source) +
             " is no address to connect from here: " + *problem;
    }
  }
  const auto ports = ReadLocalPortRange();
  if (!ports || ports->usable <= 0) return std::nullopt;
  const std::int64_t addresses = std::max<std::int64_t>(of_family, 1);
  if (need.connections <= addresses * ports->usable) return std::nullopt;
  const std::int64_t wanted = (need.connections + ports->usable - 1) / ports->usable;
  const std::string range = "net.ipv4.ip_local_port_range " + std::to_string(ports->low) + "-" +
                            std::to_string(ports->high);
  std::string text = Plural(need.connections, "connection", "connections") +
                     " at once to one server need as many local ports, but ";
  if (sources.empty()) {
    text += "one source address (the route's) gives " + std::to_string(ports->usable) + " (" +
            range + "): give --source " + Plural(wanted, "address", "addresses");
  } else {
    text += "--source gives " + Plural(addresses, "address", "addresses") + " of " +
            std::to_string(ports->usable) + " each (" + range + "), " +
            std::to_string(addresses * ports->usable) + " in all: give --source " +
            Plural(wanted, "address", "addresses") + " (" + std::to_string(wanted - addresses) +
            " more)";
  }
  return text + " or lower " + std::string(lower);
}

}  // namespace brennick

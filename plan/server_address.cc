#include "plan/server_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "components/integer_text.h"
#include "net/name_lookup.h"

namespace brennick {

std::string TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string CutTo(std::string_view text, std::size_t capacity) {
  return std::string(text.substr(0, capacity));
}

std::string ExtractField(std::string_view text, std::int32_t index, char separator, bool with_rest,
                         bool keep_spaces) {
  std::string work = keep_spaces ? std::string(text) : TrimBlanks(text);
  work += separator;
  for (std::int32_t i = 0; i <= index; ++i) {
    const std::size_t p = work.find(separator);
    if (p == std::string::npos) return {};
    std::string field = work.substr(0, p);
    work.erase(0, p + 1);
    if (i != index) continue;
    std::string result = keep_spaces ? field : TrimBlanks(field);
    if (with_rest) {
      result += separator;
      result += work;
      if (!result.empty() && result.back() == separator) result.pop_back();
    }
    return result;
  }
  return {};
}

std::string ExtractFieldCollapsed(std::string_view text, std::int32_t index, char separator,
                                  bool with_rest, bool keep_spaces) {
  std::string collapsed;
  collapsed.reserve(text.size());
  for (char c : text) {
    if (c == ' ' && !collapsed.empty() && collapsed.back() == ' ') continue;
    collapsed += c;
  }
  return ExtractField(collapsed, index, separator, with_rest, keep_spaces);
}

ServerAddress ParseServerAddress(std::string_view text, std::uint16_t default_port) {
  std::string s = CutTo(TrimBlanks(text));
  ServerAddress result;
  result.Port = default_port;

  const std::size_t open = s.find('[');
  const std::size_t close = s.find(']');
  if (open != std::string::npos && close != std::string::npos) {
    if (close > open)
      result.Address = TrimBlanks(std::string_view(s).substr(open + 1, close - open - 1));
    s.erase(0, close + 1);
  } else {
    const std::string f = TrimBlanks(ExtractField(s, 0, ':', false, false));
    if (!f.empty()) {
      const char last = f.back();
      const bool letter = (last >= 'A' && last <= 'Z') || (last >= 'a' && last <= 'z');
      (letter ? result.HostName : result.Address) = f;
    }
  }

  if (s.find(':') != std::string::npos) {
    std::int32_t port = 0;
    if (TryStrToInt(ExtractField(s, 1, ':', false, false), port)) {
      result.Port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
    }
  }
  return result;
}

std::optional<std::string> ServerTextProblem(std::string_view text) {
  const auto problem = [text](std::string_view why) {
    return "'" + std::string(text) + "' is not a valid server address: " + std::string(why);
  };
  const std::string s = TrimBlanks(text);
  std::string host;
  std::string_view rest;  // what follows the host: empty or ":port"
  const std::size_t open = s.find('[');
  const std::size_t close = s.find(']');
  if (open != std::string::npos || close != std::string::npos) {
    const bool framed = open == 0 && close != std::string::npos && close > open;
    rest = framed ? std::string_view(s).substr(close + 1) : std::string_view();
    if (!framed || (!rest.empty() && rest.front() != ':')) {
      return problem("an IPv6 address is written [address] or [address]:port");
    }
    host = TrimBlanks(std::string_view(s).substr(open + 1, close - open - 1));
  } else {
    const std::size_t colon = s.find(':');
    host = TrimBlanks(std::string_view(s).substr(0, colon));
    if (colon != std::string::npos) rest = std::string_view(s).substr(colon);
    if (host.empty() && rest.find(':', 1) != std::string_view::npos) {
      return problem("an IPv6 address is written in brackets, as [::1]:25");
    }
  }
  if (host.empty()) return problem("the host is missing");
  if (host.size() > kShortStringCapacity) return problem("the host is longer than 255 characters");
  // The parser cuts longer texts, and with them the port.
  if (s.size() > kShortStringCapacity) return problem("it is longer than 255 characters");
  if (!rest.empty()) {
    std::int32_t port = 0;
    if (!TryStrToInt(TrimBlanks(rest.substr(1)), port) || port < 1 || port > 65535) {
      return problem("the port must be a number from 1 to 65535");
    }
  }
  return std::nullopt;
}

namespace {

// The entries of a list as typed, blanks trimmed; a final ";" ends the
// last one rather than starting an empty one.
std::vector<std::string> ListEntries(std::string_view list) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find(';', start);
    entries.push_back(TrimBlanks(list.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (entries.size() > 1 && entries.back().empty()) entries.pop_back();
  return entries;
}

bool IsNumeric(const std::string& text, int family) {
  std::uint8_t bytes[sizeof(in6_addr)];
  return ::inet_pton(family, text.c_str(), bytes) == 1;
}

// One entry as a server, or why it is none.
std::optional<DnsServer> DnsServerOf(const std::string& entry, std::string* problem) {
  const auto refuse = [&](std::string why) -> std::optional<DnsServer> {
    if (problem != nullptr) *problem = std::move(why);
    return std::nullopt;
  };
  if (entry.empty()) return refuse("an entry is empty");
  if (auto text_problem = ServerTextProblem(entry)) {
    if (problem != nullptr) *problem = *text_problem;
    return std::nullopt;
  }
  const ServerAddress parsed = ParseServerAddress(entry, 53);
  // The server parser calls a host whose last character is no letter an
  // address; here every host is numeric or a name.
  const std::string host = parsed.HostName.empty() ? parsed.Address : parsed.HostName;
  const bool bracketed = entry.front() == '[';
  if (bracketed) {
    if (!IsNumeric(host, AF_INET6)) return refuse("'" + host + "' is not an IPv6 address");
    return DnsServer{host, "", parsed.Port};
  }
  if (IsNumeric(host, AF_INET)) return DnsServer{host, "", parsed.Port};
  if (host.find_first_not_of("0123456789.") == std::string::npos) {
    return refuse("'" + host + "' is not an IPv4 address");
  }
  if (!IsHostName(host)) return refuse("'" + host + "' is not a host name");
  return DnsServer{"", host, parsed.Port};
}

}  // namespace

std::vector<DnsServer> DnsServersFromList(std::string_view list) {
  std::vector<DnsServer> servers;
  if (TrimBlanks(list).empty()) return servers;
  for (const std::string& entry : ListEntries(list)) {
    if (auto server = DnsServerOf(entry, nullptr)) servers.push_back(std::move(*server));
  }
  return servers;
}

std::optional<std::string> DnsServerListProblem(std::string_view list) {
  if (TrimBlanks(list).empty()) return "'" + std::string(list) + "' names no DNS server";
  for (const std::string& entry : ListEntries(list)) {
    std::string problem;
    if (entry.empty()) return "'" + std::string(list) + "' has an empty entry";
    if (!DnsServerOf(entry, &problem)) return problem;
  }
  return std::nullopt;
}

std::string NormalizeFolderPath(std::string_view text, bool keep_trailing,
                                bool slashes_to_backslashes) {
  if (text.empty()) return {};
  std::string path(text);
  if (slashes_to_backslashes) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
  }
  if (path.back() != '\\') path += '\\';
  if (!keep_trailing) path.pop_back();
  return path;
}

}  // namespace brennick

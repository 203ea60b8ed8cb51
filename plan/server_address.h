#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns_query.h"

namespace brennick {

inline constexpr std::size_t kShortStringCapacity = 255;

// Text without leading and trailing blanks and control characters.
std::string TrimBlanks(std::string_view text);
// At most `capacity` characters of text.
std::string CutTo(std::string_view text, std::size_t capacity = kShortStringCapacity);

struct ServerAddress {
  std::string Address;
  std::string HostName;
  std::uint16_t Port = 0;
};

// Splits "host[:port]", "a.b.c.d[:port]" or "[ipv6][:port]".
ServerAddress ParseServerAddress(std::string_view text, std::uint16_t default_port);

// Why `text` cannot name a server, naming the text; none when it can. A
// start refuses such a text before parsing it, because the parser turns any
// text into some address: a port that is not a number becomes the default
// one, and a port above 65535 keeps its low 16 bits.
std::optional<std::string> ServerTextProblem(std::string_view text);

std::string ExtractField(std::string_view text, std::int32_t index, char separator, bool with_rest,
                         bool keep_spaces);
// As ExtractField, after collapsing runs of spaces into one.
std::string ExtractFieldCollapsed(std::string_view text, std::int32_t index, char separator,
                                  bool with_rest, bool keep_spaces);

// The entries of a ";"-separated DNS server list, in order: "a.b.c.d",
// "[ipv6]" or a host name, each with ":port" or port 53. An entry that
// DnsServerListProblem refuses is left out.
std::vector<DnsServer> DnsServersFromList(std::string_view list);

// Why the DNS server list cannot be used, naming the entry or the list;
// none when it can. A final ";" is allowed; an empty entry, a port outside 1 to 65535, a
// numeric address that is none, and a name that cannot be one are not.
std::optional<std::string> DnsServerListProblem(std::string_view list);

std::string NormalizeFolderPath(std::string_view text, bool keep_trailing,
                                bool slashes_to_backslashes);

}  // namespace brennick

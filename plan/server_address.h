#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The first entry of a ";"-separated DNS server list (default port 53);
// none for an empty list.
std::optional<DnsServer> DnsServerFromList(std::string_view list);

std::string NormalizeFolderPath(std::string_view text, bool keep_trailing,
                                bool slashes_to_backslashes);

}  // namespace brennick

// Parses arbitrary server texts, field lists, DNS server lists and folder
// paths. The first byte chooses the field asked for (bits 0-2, less one),
// with the rest (bit 3), with blanks kept (bit 4), the folder path's options
// (bits 5, 6); the second byte is the separator. The rest is the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plan/server_address.h"
#include "tests/fuzz/fuzz_check.h"

namespace brennick {
namespace {

using fuzzing::Require;

// Goes through unsigned char, so bytes from 0x80 up are not blanks even where char is signed,
// while control characters and the zero byte are.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// The empty case comes first, which keeps front() and back() off an empty view.
bool Trimmed(std::string_view text) {
  return text.empty() || (!Blank(text.front()) && !Blank(text.back()));
}

bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void CheckAddress(const ServerAddress& parsed, std::string_view text) {
  Require(parsed.HostName.empty() || parsed.Address.empty(), "a name or an address, not both");
  Require(parsed.HostName.size() <= kShortStringCapacity &&
              parsed.Address.size() <= kShortStringCapacity,
          "a host part fits its short string");
  // An empty part passes, since find() of an empty string gives 0.
  Require(text.find(parsed.HostName) != std::string_view::npos &&
              text.find(parsed.Address) != std::string_view::npos,
          "a host part is a piece of the text");
  Require(Trimmed(parsed.HostName) && Trimmed(parsed.Address), "a host part has no blanks around");
  Require(parsed.HostName.empty() || Letter(parsed.HostName.back()),
          "a host name ends in a letter");
}

void CheckServerText(std::string_view text, std::uint16_t default_port) {
  const ServerAddress parsed = ParseServerAddress(text, default_port);
  CheckAddress(parsed, text);
  // With a colon the text may hold a port or an IPv6 address, so nothing is claimed of the port
  // then.
  if (text.find(':') == std::string_view::npos) {
    Require(parsed.Port == default_port, "no port part: the default port");
  }
}

// A well-formed text of the input's letters and a port from 1 to 65535
// gives back that name (or IPv6 address) and that port.
void CheckWellFormed(std::string_view text, std::uint16_t port) {
  if (port == 0) return;
  std::string name;
  // Keeping letters alone leaves no colon, bracket or blank that could change the parse: "a1:b"
  // gives "ab".
  for (char c : text) {
    if (Letter(c) && name.size() < 63) name += c;
  }
  if (name.empty()) return;
  const std::string port_text = ":" + std::to_string(port);
  // The default of 25 differs from the port in the text, unless that is 25 too, so a parser that
  // ignored the text's port would be caught.
  const ServerAddress by_name = ParseServerAddress(name + port_text, 25);
  Require(by_name.HostName == name && by_name.Address.empty() && by_name.Port == port,
          "host:port is that host and that port");
  // The remainder has at most four digits, and decimal digits are hex digits too, so it makes one
  // valid group: port 65535 gives "fe80::5535". The brackets part the address's colons from the
  // port's.
  const std::string v6 = "fe80::" + std::to_string(port % 10000);
  const ServerAddress by_address = ParseServerAddress("[" + v6 + "]" + port_text, 25);
  Require(by_address.Address == v6 && by_address.HostName.empty() && by_address.Port == port,
          "[ipv6]:port is that address and that port");
}

void CheckFields(std::string_view text, std::int32_t index, char separator, bool with_rest,
                 bool keep_spaces) {
  const std::string field = ExtractField(text, index, separator, with_rest, keep_spaces);
  Require(field.size() <= text.size(), "a field is no longer than its text");
  if (keep_spaces) {
    Require(text.find(field) != std::string_view::npos, "a field is a piece of its text");
  }
  // With the rest asked for, the result may run on over later separators, so this holds for a
  // single field only.
  if (!with_rest) {
    Require(field.find(separator) == std::string::npos, "a field holds no separator");
  }
  const std::string collapsed =
      ExtractFieldCollapsed(text, index, separator, with_rest, keep_spaces);
  Require(collapsed.size() <= text.size(), "a collapsed field is no longer than its text");
  Require(collapsed.find("  ") == std::string::npos || separator == ' ',
          "a collapsed field has no run of spaces");
}

void CheckDnsList(std::string_view list) {
  const std::vector<DnsServer> servers = DnsServersFromList(list);
  // Goes one way only: a list with a problem may still yield servers, but an empty result needs a
  // problem to explain it.
  Require(DnsServerListProblem(list).has_value() || !servers.empty(),
          "a list without a problem names a server");
  for (const DnsServer& server : servers) {
    // Comparing the two empty() results with != demands that exactly one of address and name is
    // filled.
    Require(server.Address.empty() != server.HostName.empty() && server.Port != 0,
            "a server is an address or a name, with a port");
  }
}

void CheckFolder(std::string_view text, bool keep_trailing, bool to_backslashes) {
  const std::string path = NormalizeFolderPath(text, keep_trailing, to_backslashes);
  if (text.empty()) {
    Require(path.empty(), "no folder stays no folder");
    return;
  }
  // Builds the answer independently, slashes first, because a converted slash then counts as the
  // trailing backslash: "a/" with to_backslashes and without keep_trailing becomes "a\", then "a".
  // Unconverted, "a/" stays as it is, or gains a backslash with keep_trailing.
  std::string expected(text);
  if (to_backslashes) {
    for (char& c : expected) {
      if (c == '/') c = '\\';
    }
  }
  if (keep_trailing && expected.back() != '\\') expected += '\\';
  if (!keep_trailing && expected.back() == '\\') expected.pop_back();
  Require(path == expected, "one trailing backslash, kept or dropped as asked");
}

}  // namespace
}  // namespace brennick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t flags = data[0];
  const char separator = static_cast<char>(data[1]);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
  // The separator byte doubles as the port's low byte and the flags as its high byte: 0x01 and
  // 0x3A give port 314 with ':' as separator.
  const auto default_port = static_cast<std::uint16_t>(flags << 8 | data[1]);
  brennick::CheckServerText(text, default_port);
  brennick::CheckWellFormed(text, default_port);
  // Taking one off makes the index run from -1 to 6, so a negative index is tried as well.
  brennick::CheckFields(text, (flags & 0x07) - 1, separator, (flags & 0x08) != 0,
                        (flags & 0x10) != 0);
  brennick::CheckDnsList(text);
  brennick::CheckFolder(text, (flags & 0x20) != 0, (flags & 0x40) != 0);
  return 0;
}

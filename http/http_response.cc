#include "http/http_response.h"

#include <charconv>

namespace brennick {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string_view TrimSpaceTab(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string HeaderValue(std::string_view text, std::string_view name) {
  if (name.empty() || name.size() > text.size()) return {};
  for (std::size_t at = 0; at + name.size() <= text.size(); ++at) {
    if (!EqualNoCase(text.substr(at, name.size()), name)) continue;
    // The line the name ends on: a name may hold a line end itself.
    std::string_view rest = text.substr(at + name.size());
    const std::size_t line_end = rest.find("\r\n");
    if (line_end != std::string_view::npos) rest = rest.substr(0, line_end);
    return std::string(rest);
  }
  return {};
}

bool ListHasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (EqualNoCase(TrimSpaceTab(value.substr(0, comma)), token)) return true;
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
  }
  return false;
}

std::optional<std::int64_t> ContentLength(std::string_view header_block) {
  std::optional<std::int64_t> found;
  ForEachField(header_block, [&](std::string_view name, std::string_view value) {
    std::int64_t length = 0;
    if (!found && EqualNoCase(name, "content-length") && AllDigits(value) &&
        std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc()) {
      found = length;
    }
  });
  return found;
}

int StatusCode(std::string_view response) {
  // HTTP/<digits>.<digits> SP <3 digits> (SP reason | end of line)
  const std::size_t line_end = response.find("\r\n");
  if (line_end == std::string_view::npos) return -1;
  std::string_view line = response.substr(0, line_end);
  if (line.substr(0, 5) != "HTTP/") return -1;
  line.remove_prefix(5);
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return -1;
  const std::string_view version = line.substr(0, space);
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos || !AllDigits(version.substr(0, dot)) ||
      !AllDigits(version.substr(dot + 1))) {
    return -1;
  }
  const std::string_view status = line.substr(space + 1, 3);
  if (status.size() != 3 || !AllDigits(status)) return -1;
  if (line.size() > space + 4 && line[space + 4] != ' ') return -1;
  return (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
}

bool SuccessfulStatus(std::string_view response) {
  const int status = StatusCode(response);
  return status >= 0 && status < 400;
}

std::string HostField(const std::string& host_name, const std::string& address, std::uint16_t port,
                      bool tls) {
  std::string field = !host_name.empty()                       ? host_name
                      : address.find(':') != std::string::npos ? "[" + address + "]"
                                                               : address;
  if (port != (tls ? 443 : 80)) field += ":" + std::to_string(port);
  return field;
}

std::string QuotedText(std::string_view text, std::size_t most) {
  constexpr std::string_view kHex = "0123456789abcdef";
  std::string quoted;
  for (const char c : text.substr(0, most)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      quoted += c;
    } else {
      quoted += "\\x";
      quoted += kHex[byte >> 4];
      quoted += kHex[byte & 0xf];
    }
  }
  if (text.size() > most) quoted += "...";
  return quoted;
}

}  // namespace brennick

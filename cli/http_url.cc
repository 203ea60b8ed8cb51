#include "cli/http_url.h"

#include <algorithm>
#include <cctype>

namespace brennick {
namespace {

constexpr std::string_view kSeparator = "://";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

bool HasScheme(std::string_view text) {
  const std::size_t end = text.find(kSeparator);
  return end != std::string_view::npos && end > 0 &&
         std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' ||
                  c == '.';
         });
}

std::optional<std::string> ParseHttpUrl(std::string_view text, HttpUrl& url) {
  const std::string quoted = "'" + std::string(text) + "'";
  if (!HasScheme(text)) return quoted + " is not a URL: it must begin with http:// or https://";
  const std::size_t scheme_end = text.find(kSeparator);
  const std::string scheme = Lower(text.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") {
    return quoted + " is not an http:// or https:// URL";
  }
  // Bytes that would end the request line, or start another, on the wire.
  if (std::any_of(text.begin(), text.end(),
                  [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
    return quoted + " holds a space or a control character: write it %-encoded (%20)";
  }
  std::string_view rest = text.substr(scheme_end + kSeparator.size());
  rest = rest.substr(0, rest.find('#'));
  const std::size_t authority_end = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) {
    return quoted +
           ": a user name and password in the URL are not sent; give the header instead, "
           "-H 'Authorization: ...'";
  }
  // "host:" is the scheme's port, as if none were written.
  if (!authority.empty() && authority.back() == ':') authority.remove_suffix(1);
  if (authority.empty()) return quoted + " names no host";
  HttpUrl parsed;
  parsed.host = std::string(authority);
  parsed.tls = scheme == "https";
  if (authority_end != std::string_view::npos) {
    const std::string_view target = rest.substr(authority_end);
    parsed.target = target.front() == '?' ? "/" + std::string(target) : std::string(target);
    // "/" is what a URL without a path asks for too.
    parsed.has_target = parsed.target != "/";
  }
  url = std::move(parsed);
  return std::nullopt;
}

}  // namespace brennick

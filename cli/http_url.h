#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brennick {

// What an http:// or https:// URL names, as the http command's options hold it.
struct HttpUrl {
  // "host[:port]" or "[ipv6][:port]", as --host takes it; checked as --host is.
  std::string host;
  // The path and the query, sent as written; "/" when the URL has neither.
  std::string target = "/";
  bool has_target = false;
  bool tls = false;
};

// Why `text` is no URL a run can load, naming it; none with `url` set. The
// fragment is the browser's and is left out, as every client does; a user
// name and password are refused rather than dropped unsent.
std::optional<std::string> ParseHttpUrl(std::string_view text, HttpUrl& url);

// "scheme://..." rather than a host.
bool HasScheme(std::string_view text);

}  // namespace brennick

#include "http/http_request.h"

#include <algorithm>

namespace brennick {
namespace {

constexpr std::string_view kTokenSpecials = "!#$%&'*+-.^_`|~";

bool IsTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kTokenSpecials.find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) {
             return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
           };
           return lower(x) == lower(y);
         });
}

std::string_view NameOf(std::string_view line) { return line.substr(0, line.find(':')); }

}  // namespace

std::string RequestHead(const HttpRequestOptions& options, std::string_view uri,
                        std::string_view host_field) {
  std::string head;
  // Grown once, not at every field.
  head.reserve(96 + options.method.size() + uri.size() + host_field.size());
  head += options.method;
  head += ' ';
  head += uri;
  head += options.keep_alive ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
  const bool own_host =
      std::any_of(options.headers.begin(), options.headers.end(),
                  [](const std::string& h) { return EqualNoCase(NameOf(h), "host"); });
  if (!own_host) {
    head += "Host: ";
    head += host_field;
    head += "\r\n";
  }
  for (const std::string& line : options.headers) {
    head += line;
    head += "\r\n";
  }
  if (options.body) head += "Content-Length: " + std::to_string(options.body->size()) + "\r\n";
  head += "\r\n";
  return head;
}

std::optional<std::string> MethodProblem(std::string_view method) {
  if (IsToken(method)) return std::nullopt;
  return "--method must be a token (letters, digits and !#$%&'*+-.^_`|~), not '" +
         std::string(method) + "'";
}

std::optional<std::string> HeaderLineProblem(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::string("-H must be one line: CR, LF and NUL are refused");
  }
  if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
    return "-H must be 'Name: value' with a token name, not '" + std::string(line) + "'";
  }
  const std::string_view name = line.substr(0, colon);
  if (EqualNoCase(name, "content-length") || EqualNoCase(name, "transfer-encoding")) {
    return "-H " + std::string(name) + " is refused: the body's length is set by --body";
  }
  return std::nullopt;
}

std::optional<std::string> ReadUrlList(std::string_view text, std::vector<std::string>& urls) {
  urls.clear();
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // The URI goes into the request line as it stands.
    if (std::any_of(line.begin(), line.end(), [](char c) {
          return c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        })) {
      return "a URI holds a space or a control character: '" + std::string(line) + "'";
    }
    urls.emplace_back(line);
  }
  if (urls.empty()) return std::string("the URL list holds no URI");
  return std::nullopt;
}

}  // namespace brennick

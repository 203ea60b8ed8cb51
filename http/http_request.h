#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/http_options.h"

namespace brennick {

// The header block of one request: request line, Host, the extra lines,
// the body's length if any, the blank line. A Host line among the extra
// ones takes the place of the usual one.
std::string RequestHead(const HttpRequestOptions& options, std::string_view uri,
                        std::string_view host_field);

// Why a text cannot be a method (a token of RFC 9110), or none.
std::optional<std::string> MethodProblem(std::string_view method);
// Why a text cannot go out as a header line, or none: a token name, a
// colon, and a value without CR, LF or NUL. The body's framing is this
// program's own, so Content-Length and Transfer-Encoding are refused.
std::optional<std::string> HeaderLineProblem(std::string_view line);
// The URIs of a list, one a line (LF or CRLF), empty lines skipped; why
// the list cannot be used when it holds none or a URI with a space or a
// control character.
std::optional<std::string> ReadUrlList(std::string_view text, std::vector<std::string>& urls);

}  // namespace brennick

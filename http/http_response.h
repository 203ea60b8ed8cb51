#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brennick {

// The rest of the line after the first case-insensitive occurrence of `name`
// anywhere in `text`, untrimmed; empty when there is none.
std::string HeaderValue(std::string_view text, std::string_view name);

// The Content-Length of a header block: the field name matched without
// regard to case, optional white space around the value, and only a
// non-negative decimal integer taken. None when absent or unusable.
std::optional<std::int64_t> ContentLength(std::string_view header_block);

// Text without the spaces and tabs around it.
std::string_view TrimSpaceTab(std::string_view text);

// Calls `field` with the name and the value (white space around it taken
// off) of every line after the first of a header block, in order. Every
// response goes through here: the call is inlined, not made through a
// std::function.
template <typename Field>
void ForEachField(std::string_view header_block, Field&& field) {
  std::size_t line_start = header_block.find("\r\n");  // past the status line
  while (line_start != std::string_view::npos) {
    line_start += 2;
    const std::size_t line_end = header_block.find("\r\n", line_start);
    const std::string_view line =
        header_block.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                           : line_end - line_start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      field(line.substr(0, colon), TrimSpaceTab(line.substr(colon + 1)));
    }
    line_start = line_end;
  }
}

// Whether a field's value, a comma-separated list, holds `token`, case aside.
bool ListHasToken(std::string_view value, std::string_view token);

// The status of a response's valid status line; -1 when it has none.
int StatusCode(std::string_view response);

// Whether a response begins with a valid status line of a status below 400.
bool SuccessfulStatus(std::string_view response);

// The Host field for a server given by name or address literal: the port
// follows unless it is the scheme's default.
std::string HostField(const std::string& host_name, const std::string& address, std::uint16_t port,
                      bool tls);

// A server's words quoted in an error: at most `most` of its bytes, those
// that are not printable ASCII (and the quote and backslash) as \xNN, and
// "..." where it was cut.
std::string QuotedText(std::string_view text, std::size_t most);

}  // namespace brennick

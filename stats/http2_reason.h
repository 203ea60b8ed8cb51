#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stats/item_outcome.h"

namespace brennick {

// HTTP/2 ends of an item, kept in the outcome's code above the numbers the
// other kinds use, so that the summary can name them.
// kReset: the server's RST_STREAM, plus its error code.
inline constexpr int kHttp2StreamReset = 2000;
// kClosedEarly: the server's GOAWAY, plus its error code.
inline constexpr int kHttp2GoAway = 3000;
// kTlsFailed: the server chose no h2 in the handshake.
inline constexpr int kHttp2NotSelected = 4000;
// kFailed: the server broke the protocol.
inline constexpr int kHttp2ProtocolError = 4001;

// The words for an HTTP/2 end, or none for any other outcome.
std::optional<std::string> Http2Reason(OutcomeKind kind, int code);
// An HTTP/2 error code's name (RFC 9113, section 7), or its number.
std::string Http2ErrorName(std::uint32_t code);

}  // namespace brennick

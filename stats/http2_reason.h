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
// kFailed: a connection error this side detected (RFC 9113, section 5.4.1):
// the connection is closed at once, and every item on it fails so.
inline constexpr int kHttp2PushPromise = 4002;     // PUSH_PROMISE though push is off
inline constexpr int kHttp2IdleStreamData = 4003;  // DATA on a stream never opened
inline constexpr int kHttp2FrameTooLarge = 4004;   // a frame over the maximum frame size
// An HTTP/1.x status line where the server's preface belongs; plus the
// minor version (0 or 1).
inline constexpr int kHttp2AnsweredHttp1 = 4010;
// Any other connection error, plus the code of the GOAWAY this side sent.
inline constexpr int kHttp2ConnectionError = 4100;
// kFailed: an HTTP/1 response whose first bytes cannot begin a status line.
inline constexpr int kHttpNotHttp = 4500;

// The words for an HTTP/2 end, or none for any other outcome.
std::optional<std::string> Http2Reason(OutcomeKind kind, int code);
// An HTTP/2 error code's name (RFC 9113, section 7), or its number.
std::string Http2ErrorName(std::uint32_t code);

}  // namespace brennick

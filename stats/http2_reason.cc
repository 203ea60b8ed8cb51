#include "stats/http2_reason.h"

#include <array>
#include <string_view>

namespace brennick {

std::string Http2ErrorName(std::uint32_t code) {
  static constexpr std::array<std::string_view, 14> kNames{"NO_ERROR",
                                                           "PROTOCOL_ERROR",
                                                           "INTERNAL_ERROR",
                                                           "FLOW_CONTROL_ERROR",
                                                           "SETTINGS_TIMEOUT",
                                                           "STREAM_CLOSED",
                                                           "FRAME_SIZE_ERROR",
                                                           "REFUSED_STREAM",
                                                           "CANCEL",
                                                           "COMPRESSION_ERROR",
                                                           "CONNECT_ERROR",
                                                           "ENHANCE_YOUR_CALM",
                                                           "INADEQUATE_SECURITY",
                                                           "HTTP_1_1_REQUIRED"};
  if (code < kNames.size()) return std::string(kNames[code]);
  return "error " + std::to_string(code);
}

std::optional<std::string> Http2Reason(OutcomeKind kind, int code) {
  // The codes below each base are the other kinds' own.
  const auto past = [code](int base) { return static_cast<std::uint32_t>(code - base); };
  if (kind == OutcomeKind::kReset && code >= kHttp2StreamReset && code < kHttp2GoAway) {
    return "RST_STREAM " + Http2ErrorName(past(kHttp2StreamReset));
  }
  if (kind == OutcomeKind::kClosedEarly && code >= kHttp2GoAway && code < kHttp2NotSelected) {
    return "GOAWAY " + Http2ErrorName(past(kHttp2GoAway));
  }
  if (kind == OutcomeKind::kTlsFailed && code == kHttp2NotSelected) {
    return std::string("the server did not select h2 by ALPN");
  }
  if (kind != OutcomeKind::kFailed) return std::nullopt;
  switch (code) {
    case kHttp2ProtocolError:
      return std::string("the server broke the HTTP/2 protocol");
    case kHttp2PushPromise:
      return std::string("protocol error: PUSH_PROMISE received");
    case kHttp2IdleStreamData:
      return std::string("protocol error: DATA on a stream never opened");
    case kHttp2FrameTooLarge:
      return std::string("FRAME_SIZE_ERROR: a frame over the maximum frame size");
    case kHttpNotHttp:
      return std::string("not HTTP");
    case kHttp2AnsweredHttp1:
    case kHttp2AnsweredHttp1 + 1:
      return "not HTTP/2: the server answered \"HTTP/1." +
             std::to_string(past(kHttp2AnsweredHttp1)) + " ...\"";
    default:
      break;
  }
  if (code >= kHttp2ConnectionError && code < kHttp2ConnectionError + 256) {
    return "protocol error: " + Http2ErrorName(past(kHttp2ConnectionError));
  }
  return std::nullopt;
}

}  // namespace brennick

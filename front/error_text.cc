#include "front/error_text.h"

#include <cstring>

#include "net/transport.h"
#include "net/win_socket_error.h"
#include "stats/http2_reason.h"

namespace brennick {

std::string ErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals) {
  std::string phase(PhaseName(key.phase));
  const std::string code = std::to_string(key.code);
  if (const auto http2 = Http2Reason(key.kind, key.code)) {
    // ALPN is decided in the handshake, whatever phase noticed it.
    return key.kind == OutcomeKind::kTlsFailed ? *http2 : *http2 + " (" + phase + ")";
  }
  switch (key.kind) {
    case OutcomeKind::kRejected:
      // An HTTP refusal is its status, whichever phase read the last byte.
      if (key.phase == Phase::kRequest || key.phase == Phase::kHeader ||
          key.phase == Phase::kResponseBody) {
        return "HTTP " + code;
      }
      return phase + " " + code;
    case OutcomeKind::kConnectFailed:
      return "connect " + code + " (" + WinSockErrorText(key.code) + ")";
    case OutcomeKind::kDnsFailed:
      return "name not resolved";
    case OutcomeKind::kTlsFailed:
      if (key.code >= kTlsCertificateRefused) {
        const auto reason = tls_refusals.find(key.code);
        return "TLS certificate refused (" +
               (reason != tls_refusals.end() ? reason->second
                                             : std::to_string(key.code - kTlsCertificateRefused)) +
               ")";
      }
      if (const auto reason = tls_refusals.find(key.code);
          reason != tls_refusals.end() && !reason->second.empty()) {
        return "TLS handshake failed: " + reason->second;
      }
      return key.code == 0 ? std::string("TLS handshake") : "TLS handshake " + code;
    case OutcomeKind::kFileUnreadable:
      return "message file not readable (" + std::string(std::strerror(key.code)) + ")";
    case OutcomeKind::kTimedOut:
      return "time-out (" + phase + ")";
    case OutcomeKind::kReset:
      return "reset (" + phase + ")";
    case OutcomeKind::kClosedEarly:
      return "closed early (" + phase + ")";
    case OutcomeKind::kStopped:
      return "stopped (" + phase + ")";
    case OutcomeKind::kFailed:
      return "failed (" + phase + ") " + code;
    case OutcomeKind::kNotOffered:
      return phase + " not offered";
    case OutcomeKind::kTooLong:
      return "reply too long (" + phase + ")";
    case OutcomeKind::kInternal:
      return "internal (" + phase + ")";
    case OutcomeKind::kFinished:
      break;
  }
  return phase;
}

}  // namespace brennick

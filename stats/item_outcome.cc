#include "stats/item_outcome.h"

namespace brennick {

std::string_view OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kFinished:
      return "finished";
    case OutcomeKind::kConnectFailed:
      return "connect failed";
    case OutcomeKind::kDnsFailed:
      return "name not resolved";
    case OutcomeKind::kTlsFailed:
      return "TLS failed";
    case OutcomeKind::kFileUnreadable:
      return "message file not readable";
    case OutcomeKind::kTimedOut:
      return "time-out";
    case OutcomeKind::kReset:
      return "reset";
    case OutcomeKind::kClosedEarly:
      return "closed early";
    case OutcomeKind::kRejected:
      return "rejected";
    case OutcomeKind::kStopped:
      return "stopped";
    case OutcomeKind::kFailed:
      return "failed";
    case OutcomeKind::kNotOffered:
      return "not offered";
    case OutcomeKind::kTooLong:
      return "reply too long";
    case OutcomeKind::kInternal:
      return "internal";
  }
  return "?";
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kConnect:
      return "connect";
    case Phase::kTls:
      return "TLS handshake";
    case Phase::kGreeting:
      return "greeting";
    case Phase::kHelo:
      return "HELO";
    case Phase::kEhlo:
      return "EHLO";
    case Phase::kStartTls:
      return "STARTTLS";
    case Phase::kAuth:
      return "AUTH";
    case Phase::kMail:
      return "MAIL";
    case Phase::kRcpt:
      return "RCPT";
    case Phase::kData:
      return "DATA";
    case Phase::kBody:
      return "body";
    case Phase::kEndOfData:
      return "end of data";
    case Phase::kRset:
      return "RSET";
    case Phase::kQuit:
      return "QUIT";
    case Phase::kRequest:
      return "request";
    case Phase::kHeader:
      return "header";
    case Phase::kResponseBody:
      return "response body";
    case Phase::kQueue:
      return "queue";
  }
  return "?";
}

}  // namespace brennick

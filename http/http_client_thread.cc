#include "http/http_client_thread.h"

#include <algorithm>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 2048;
// A response that ends its connection is read in larger calls, but taken in
// the pieces above: the same bytes count, in fewer system calls.
constexpr std::int32_t kOneShotReadBytes = 8 * kReadBytes;
// Enough of a server's first line to tell what answered.
constexpr std::size_t kQuotedBytes = 40;

}  // namespace

std::int32_t THTTPClientThread::ReadBytes() const {
  // What follows a kept connection's response stays in the socket for the next.
  return host_.Options().http.keep_alive ? kReadBytes : kOneShotReadBytes;
}

void THTTPClientThread::SubmitRequest() {
  if (exchange_) return;
  const HttpRequestOptions& options = host_.Options().http;
  Exchange& exchange = exchange_.emplace(options.keep_alive, options.HeadersOnlyReply(),
                                         host_.Options().not_http_fails_at_once);
  deadline_ = ReplyDeadline();
  const std::string head = RequestHead(options, Item, HostField(HostName, Address, Port, UseTLS));
  // Head and body leave in full segments, not as two small ones.
  const bool corked = options.body && !options.body->empty();
  if (corked) SetCork(true);
  bool sent = TryWriteAll(head.data(), head.size(), false);
  if (sent && corked) sent = TryWriteAll(options.body->data(), options.body->size(), false);
  if (corked) SetCork(false);
  if (sent) {
    outcome_.Enter(Phase::kHeader);
    return;
  }
  exchange.write_failed = true;
  if (IdleClosed()) {
    SendAgain();
    return;
  }
  // A write that failed on a fresh connection ends the session, as it always has.
  AbortSession();
  FinishItem();
}

void THTTPClientThread::OnRead(const char* data, std::size_t length) {
  if (!exchange_) return;
  Exchange& exchange = *exchange_;
  ResponseReader& reader = exchange.reader;
  std::size_t at = 0;
  while (at < length && !reader.Ended()) {
    const std::size_t piece = std::min<std::size_t>(kReadBytes, length - at);
    // Every byte received counts once, with the response it came with.
    exchange.received += static_cast<std::int64_t>(piece);
    const bool header_before = reader.HeaderDone();
    const std::size_t used = reader.Take(std::string_view(data + at, piece));
    if (!header_before && reader.HeaderDone()) outcome_.Enter(Phase::kResponseBody);
    if (used < piece) exchange.overrun = true;
    at += piece;
  }
  if (!reader.Ended()) return;
  // Pieces past the response's end would not have been read at all.
  Unread(length - at);
  FinishItem();
}

void THTTPClientThread::Terminate() {
  if (!exchange_) {
    AbortSession();
    return;
  }
  // The server's end is the response's end, unless it promised more; a
  // wait that gave up ends it short.
  const SessionIo& io = LastIo();
  exchange_->reader.ConnectionEnded(io.failed_step == IoStep::kRead &&
                                    io.failure.status == IoStatus::kClosed);
  CloseConnection();
  if (IdleClosed()) {
    SendAgain();
    return;
  }
  FinishItem();
}

bool THTTPClientThread::IdleClosed() const {
  if (!reused_ || !exchange_ || exchange_->received > 0 || Terminated() || host_.Stopping()) {
    return false;
  }
  const IoStatus status = LastIo().failure.status;
  return exchange_->write_failed || status == IoStatus::kClosed || status == IoStatus::kReset;
}

void THTTPClientThread::SendAgain() {
  // Not this item's failure: it goes out again once, on a new connection.
  reused_ = false;
  exchange_.reset();
  CloseConnection();
  outcome_.Enter(Phase::kConnect);
  ConnectSession(Phase::kRequest);
}

void THTTPClientThread::FinishItem() {
  const Exchange& exchange = *exchange_;
  const ResponseReader& reader = exchange.reader;
  const bool complete = reader.state() == ResponseReader::State::kComplete;
  const bool keep = host_.Options().http.keep_alive && reader.Reusable() && !exchange.overrun &&
                    Connected() && !Terminated();
  if (!keep) AbortSession();
  // Cut short by the stop, a response is not an item done.
  if (!complete && host_.Stopping()) {
    AbortSession();
    return;
  }
  const int status = reader.status();
  if (status >= 0) outcome_.SetHttpStatus(status);
  // A success is a whole response of a final status below 400; a cut one
  // ends as its connection did (closed, reset, timed out).
  if (complete && status >= 400) {
    outcome_.FinishRefused(status);
  } else if (complete && status >= 200) {
    outcome_.SetCode(status);
    outcome_.Finish();
  } else if (complete || reader.state() == ResponseReader::State::kBroken) {
    outcome_.Fail(OutcomeKind::kFailed);
  } else if (reader.state() == ResponseReader::State::kTooLong) {
    outcome_.Fail(OutcomeKind::kTooLong);
  } else if (reader.state() == ResponseReader::State::kNotHttp) {
    outcome_.Fail(OutcomeKind::kFailed, kHttpNotHttp);
    outcome_.SetDetail(QuotedText(reader.Instead(), kQuotedBytes));
  }
  const FinishedItem item{exchange.received, complete && status >= 400, !outcome_.Succeeded()};
  exchange_.reset();
  if (EndCurrentItem(item, keep, Phase::kRequest)) {
    reused_ = true;
    return;
  }
  AbortSession();
  EndClient();
}

}  // namespace brennick

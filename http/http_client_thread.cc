#include "http/http_client_thread.h"

#include <algorithm>
#include <memory>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 2048;
// A response that ends its connection is read in larger calls, but taken in
// the pieces above: the same bytes count, in fewer system calls.
constexpr std::int32_t kOneShotReadBytes = 8 * kReadBytes;

}  // namespace

void THTTPClientThread::RunSession() { RunSessionLoop(TestKind::kHttp, Phase::kRequest); }

// Without keep-alive a step always ends the session, so it runs once.
void THTTPClientThread::SessionStep() {
  const HttpRequestOptions& options = host_.Options().http;
  Exchange exchange(options.keep_alive, options.HeadersOnlyReply());
  RunRequest(exchange);
  if (IdleClosed(exchange)) {
    // Not this item's failure: it goes out again once, on a new connection.
    reused_ = false;
    outcome_.Enter(Phase::kConnect);
    ConnectSession(Phase::kRequest);
    if (!Connected()) return;
    exchange = Exchange(options.keep_alive, options.HeadersOnlyReply());
    RunRequest(exchange);
  }
  if (FinishItem(exchange)) reused_ = true;
}

void THTTPClientThread::RunRequest(Exchange& exchange) {
  // A request's time-out is the whole exchange's, as load tools count it:
  // a response that trickles in ends there too.
  const Clock::TimePoint deadline = ReplyDeadline();
  SendRequest(exchange);
  if (exchange.write_failed) return;
  outcome_.Enter(Phase::kHeader);
  ReadResponse(exchange, deadline);
}

void THTTPClientThread::SendRequest(Exchange& exchange) {
  const HttpRequestOptions& options = host_.Options().http;
  const std::string head = RequestHead(options, Item, HostField(HostName, Address, Port, UseTLS));
  // Head and body leave in full segments, not as two small ones.
  const bool corked = options.body && !options.body->empty();
  if (corked) SetCork(true);
  bool sent = TryWriteAll(head.data(), head.size(), false);
  if (sent && corked) sent = TryWriteAll(options.body->data(), options.body->size(), false);
  if (corked) SetCork(false);
  exchange.write_failed = !sent;
  // A write that failed on a fresh connection ends the session, as it always has.
  if (!sent && !IdleClosed(exchange)) AbortSession();
}

void THTTPClientThread::ReadResponse(Exchange& exchange, Clock::TimePoint deadline) {
  ResponseReader& reader = exchange.reader;
  // Not in the frame: a large one would take its pages for every client
  // alive, however little each reads.
  std::unique_ptr<char[]> own;  // only for a client run off the thread cache
  char* chunk = nullptr;
  if (WorkerStorage* storage = Storage()) {
    chunk = storage->Buffer(0, kOneShotReadBytes);
  } else {
    own = std::make_unique_for_overwrite<char[]>(kOneShotReadBytes);
    chunk = own.get();
  }
  // What follows a kept connection's response stays in the socket for the next.
  const std::int32_t wanted = host_.Options().http.keep_alive ? kReadBytes : kOneShotReadBytes;
  bool filled = false;  // the last read filled the chunk: more is waiting
  while (!Terminated() && Connected() && !reader.Ended()) {
    // A plain read waits by itself, as long as this wait would, so the wait
    // is left out while data is streaming in: one more time-out at most
    // should the stream stall just then, where a wait each read would cost
    // large bodies half their speed on the loops.
    const bool streaming = filled && ReadWaitsByItself() && host_.Clock().Now() < deadline;
    if (!streaming && !WaitForDataUntil(deadline)) {
      reader.ConnectionEnded(false);
      CloseConnection();
      break;
    }
    const std::int32_t n = ReadSome(chunk, wanted);
    filled = n == wanted;
    if (n <= 0) {
      // The server's end is the response's end, unless it promised more.
      reader.ConnectionEnded(LastIo().failure.status == IoStatus::kClosed);
      CloseConnection();
      continue;
    }
    std::int32_t at = 0;
    while (at < n && !reader.Ended()) {
      const std::int32_t piece = std::min(kReadBytes, n - at);
      // Every byte received counts once, with the response it came with.
      exchange.received += piece;
      const bool header_before = reader.HeaderDone();
      const std::size_t used =
          reader.Take(std::string_view(chunk + at, static_cast<std::size_t>(piece)));
      if (!header_before && reader.HeaderDone()) outcome_.Enter(Phase::kResponseBody);
      if (used < static_cast<std::size_t>(piece)) exchange.overrun = true;
      at += piece;
    }
    // Pieces past the response's end would not have been read at all.
    if (at < n) Unread(n - at);
  }
}

bool THTTPClientThread::IdleClosed(const Exchange& exchange) const {
  if (!reused_ || exchange.received > 0 || Terminated() || host_.Stopping()) return false;
  const IoStatus status = LastIo().failure.status;
  return exchange.write_failed || status == IoStatus::kClosed || status == IoStatus::kReset;
}

bool THTTPClientThread::FinishItem(const Exchange& exchange) {
  const ResponseReader& reader = exchange.reader;
  const bool complete = reader.state() == ResponseReader::State::kComplete;
  const bool keep = host_.Options().http.keep_alive && reader.Reusable() && !exchange.overrun &&
                    Connected() && !Terminated();
  if (!keep) AbortSession();
  // Cut short by the stop, a response is not an item done.
  if (!complete && host_.Stopping()) {
    AbortSession();
    return false;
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
  }
  const FinishedItem item{exchange.received, complete && status >= 400, !outcome_.Succeeded()};
  if (EndCurrentItem(item, keep, Phase::kRequest)) return true;
  AbortSession();
  EndClient();
  return false;
}

}  // namespace brennick

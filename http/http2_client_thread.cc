#include "http/http2_client_thread.h"

#include <memory>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 16384;

}  // namespace

void THTTP2ClientThread::RunSession() { RunSessionLoop(TestKind::kHttp, Phase::kRequest); }

bool THTTP2ClientThread::StartSession() {
  if (session_ != nullptr) return true;
  // Over TLS the server must have agreed to HTTP/2; anything else it would
  // answer in a protocol this client does not speak.
  if (UseTLS && SelectedProtocol() != "h2") {
    outcome_.Fail(OutcomeKind::kTlsFailed, kHttp2NotSelected);
    AbortSession();
    return false;
  }
  // The :authority is what HTTP/1 sends as Host.
  const std::string head = HostField(HostName, Address, Port, UseTLS);
  session_ =
      std::make_unique<Http2Session>(engine_.Options().http, UseTLS ? "https" : "http", head);
  return true;
}

void THTTP2ClientThread::SessionStep() {
  if (!StartSession()) return;
  Exchange exchange;
  RunRequest(exchange);
  if (Refused(exchange)) {
    // Not served, by the server's word: it goes out again once, on a new connection.
    CloseConnection();
    session_.reset();
    outcome_.Enter(Phase::kConnect);
    ConnectSession(TestKind::kHttp, Phase::kRequest);
    if (!Connected() || !StartSession()) return;
    exchange = Exchange();
    RunRequest(exchange);
  }
  if (!FinishItem(exchange)) session_.reset();
}

void THTTP2ClientThread::RunRequest(Exchange& exchange) {
  const Clock::TimePoint deadline = ReplyDeadline();
  const std::optional<std::int32_t> stream = session_->Submit(Item);
  if (!stream) {
    outcome_.Fail(OutcomeKind::kFailed, kHttp2ProtocolError);
    AbortSession();
    return;
  }
  exchange.stream = *stream;
  const std::int64_t read_before = LastIo().bytes_read;
  if (!Flush()) {
    AbortSession();
    return;
  }
  exchange.sent = true;
  outcome_.Enter(Phase::kHeader);
  ReadResponse(exchange, deadline);
  exchange.received = LastIo().bytes_read - read_before;
  if (const Http2Stream* state = session_->Stream(exchange.stream)) {
    exchange.response = *state;
    if (state->closed) session_->Release(exchange.stream);
  }
}

bool THTTP2ClientThread::Flush() {
  for (;;) {
    const std::string_view out = session_->Output();
    if (out.empty()) return !session_->Broken();
    if (!TryWriteAll(out.data(), out.size(), false)) return false;
  }
}

void THTTP2ClientThread::ReadResponse(Exchange& exchange, Clock::TimePoint deadline) {
  // Not in the frame: see the HTTP/1 client.
  std::unique_ptr<char[]> own;
  char* chunk = nullptr;
  if (WorkerStorage* storage = Storage()) {
    chunk = storage->Buffer(0, kReadBytes);
  } else {
    own = std::make_unique_for_overwrite<char[]>(kReadBytes);
    chunk = own.get();
  }
  const auto over = [&] {
    const Http2Stream* state = session_->Stream(exchange.stream);
    return state == nullptr || state->closed;
  };
  bool seen_header = false;
  while (!Terminated() && Connected() && !over()) {
    if (!WaitForDataUntil(deadline)) {
      CloseConnection();
      break;
    }
    const std::int32_t n = ReadSome(chunk, kReadBytes);
    if (n <= 0) {
      CloseConnection();
      break;
    }
    const bool taken = session_->Receive(chunk, static_cast<std::size_t>(n));
    if (const Http2Stream* state = session_->Stream(exchange.stream);
        !seen_header && state != nullptr && state->status >= 200) {
      seen_header = true;
      outcome_.Enter(Phase::kResponseBody);
    }
    // Acknowledgements, window updates, or the GOAWAY of a broken protocol.
    if (!Flush() || !taken) {
      CloseConnection();
      break;
    }
  }
}

bool THTTP2ClientThread::Refused(const Exchange& exchange) const {
  return exchange.response.refused_by_goaway && !Terminated() && !engine_.Stopping();
}

bool THTTP2ClientThread::FinishItem(const Exchange& exchange) {
  const Http2Stream& response = exchange.response;
  const bool complete = response.closed && response.ended && response.close_code == 0;
  const bool keep = Connected() && !Terminated() && session_ != nullptr && session_->Usable();
  if (!keep) AbortSession();
  if (!complete && engine_.Stopping()) {
    AbortSession();
    return false;
  }
  const int status = response.status;
  if (status >= 0) outcome_.SetHttpStatus(status);
  const std::optional<Http2GoAway>& go_away =
      session_ != nullptr ? session_->GoAway() : std::optional<Http2GoAway>();
  if (complete && status >= 400) {
    outcome_.FinishRefused(status);
  } else if (complete && status >= 200) {
    outcome_.SetCode(status);
    outcome_.Finish();
  } else if (response.reset_by_server) {
    outcome_.Fail(OutcomeKind::kReset, kHttp2StreamReset + static_cast<int>(std::min<std::uint32_t>(
                                                               *response.reset_by_server, 999)));
  } else if (go_away && (response.refused_by_goaway || go_away->code != 0)) {
    outcome_.Fail(OutcomeKind::kClosedEarly,
                  kHttp2GoAway + static_cast<int>(std::min<std::uint32_t>(go_away->code, 999)));
  } else if (complete || response.closed || (session_ != nullptr && session_->Broken())) {
    // Closed by this side's library for a malformed response, or whole without a final status.
    outcome_.Fail(OutcomeKind::kFailed, kHttp2ProtocolError);
  }
  // Anything else ended as its connection did: closed, reset, timed out.
  Completed = true;
  RecordItem();
  const FinishedItem item{exchange.received, complete && status >= 400, !outcome_.Succeeded()};
  if (keep) {
    if (const std::optional<ContinuedItem> next =
            engine_.FinishAndContinue(TestKind::kHttp, item)) {
      ContinueWith(*next, Phase::kRequest);
      return true;
    }
    AbortSession();
  } else {
    engine_.CountFinished(item);
  }
  engine_.StartNextClient(TestKind::kHttp, Storage());
  return false;
}

}  // namespace brennick

#include "http/http2_client_thread.h"

#include <algorithm>
#include <memory>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 16384;

// How a lane's item ends when its connection did.
OutcomeKind ConnectionEnd(IoStatus status) {
  switch (status) {
    case IoStatus::kTimedOut:
      return OutcomeKind::kTimedOut;
    case IoStatus::kReset:
      return OutcomeKind::kReset;
    case IoStatus::kClosed:
      return OutcomeKind::kClosedEarly;
    case IoStatus::kStopped:
      return OutcomeKind::kStopped;
    default:
      return OutcomeKind::kFailed;
  }
}

}  // namespace

THTTP2ClientThread::Lane::Lane(const Clock& clock, const ContinuedItem& next)
    : outcome(clock, TestKind::kHttp, next.Slot.generation) {
  Take(next);
}

void THTTP2ClientThread::Lane::Take(const ContinuedItem& next) {
  item = next.Item;
  slot = next.Slot;
  in_statistics = next.InStatistics;
  stream = 0;
  retried = false;
  outcome.Restart(next.Slot.generation, Phase::kRequest);
}

void THTTP2ClientThread::RunSession() {
  RunSessionLoop(TestKind::kHttp, Phase::kRequest);
  // Whatever ended the session, no lane's item may stay counted active.
  SweepLanes(true);
}

void THTTP2ClientThread::FillLanes() {
  const int streams = engine_.Options().http.streams;
  while (static_cast<int>(lanes_.size()) + 1 < streams && session_ != nullptr &&
         session_->Usable()) {
    const std::optional<ContinuedItem> next = engine_.ClaimAlongside(TestKind::kHttp, Slot);
    if (!next) return;
    lanes_.push_back(std::make_unique<Lane>(engine_.Clock(), *next));
  }
}

void THTTP2ClientThread::SubmitLanes() {
  for (auto& lane : lanes_) {
    if (lane->stream != 0) continue;
    const std::optional<std::int32_t> stream =
        session_ != nullptr ? session_->Submit(lane->item) : std::nullopt;
    // One the connection cannot take ends with it.
    if (!stream) continue;
    lane->stream = *stream;
    lane->deadline = ReplyDeadline();
    lane->outcome.Enter(Phase::kHeader);
  }
}

void THTTP2ClientThread::SweepLanes(bool connection_over) {
  const Clock::TimePoint now = engine_.Clock().Now();
  for (std::size_t i = 0; i < lanes_.size();) {
    Lane& lane = *lanes_[i];
    const Http2Stream* state =
        session_ != nullptr && lane.stream != 0 ? session_->Stream(lane.stream) : nullptr;
    const Http2Stream response = state != nullptr ? *state : Http2Stream{};
    const bool late =
        !connection_over && state != nullptr && !state->closed && now >= lane.deadline;
    const bool over =
        connection_over || late || response.closed || (state == nullptr && lane.stream != 0);
    if (!over) {
      ++i;
      continue;
    }
    if (response.refused_by_goaway && !lane.retried && !connection_over) {
      // Not served: it waits for the client's next connection.
      session_->Release(lane.stream);
      lane.stream = 0;
      lane.retried = true;
      ++i;
      continue;
    }
    if (late) {
      // Given up on alone: the other streams go on.
      session_->Cancel(lane.stream);
      lane.outcome.Fail(OutcomeKind::kTimedOut);
    } else if (state != nullptr) {
      session_->Release(lane.stream);
    }
    if (FinishLane(lane, response, connection_over || !Connected())) {
      ++i;
    } else {
      lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  if (!connection_over) SubmitLanes();
}

bool THTTP2ClientThread::FinishLane(Lane& lane, const Http2Stream& response, bool connection_over) {
  const bool complete = response.closed && response.ended && response.close_code == 0;
  if (!lane.outcome.Failed()) Judge(lane.outcome, response, session_.get());
  const int status = response.status;
  const bool finished = lane.outcome.Failed() || (complete && status >= 200);
  if (!finished) lane.outcome.Fail(ConnectionEnd(LastIo().failure.status));
  ItemOutcome outcome = lane.outcome.Result(OutcomeKind::kFailed);
  outcome.bytes = response.body_bytes;
  lent_bytes_ += response.body_bytes;
  if (lane.in_statistics) engine_.Record(outcome);
  // Cut short by the stop, a response is not an item done.
  if (!complete && engine_.Stopping()) {
    engine_.CountAbandoned(lane.slot);
    return false;
  }
  const FinishedItem item{response.body_bytes, complete && status >= 400,
                          !lane.outcome.Succeeded()};
  if (!connection_over && session_ != nullptr && session_->Usable()) {
    if (const std::optional<ContinuedItem> next =
            engine_.FinishAndContinue(TestKind::kHttp, lane.slot, item)) {
      lane.Take(*next);
      return true;
    }
    return false;
  }
  engine_.CountFinished(lane.slot, item);
  return false;
}

void THTTP2ClientThread::Judge(OutcomeRecorder& outcome, const Http2Stream& response,
                               const Http2Session* session) {
  const bool complete = response.closed && response.ended && response.close_code == 0;
  const int status = response.status;
  if (status >= 0) outcome.SetHttpStatus(status);
  const Http2GoAway* go_away =
      session != nullptr && session->GoAway() ? &*session->GoAway() : nullptr;
  if (complete && status >= 400) {
    outcome.FinishRefused(status);
  } else if (complete && status >= 200) {
    outcome.SetCode(status);
    outcome.Finish();
  } else if (response.reset_by_server) {
    outcome.Fail(OutcomeKind::kReset, kHttp2StreamReset + static_cast<int>(std::min<std::uint32_t>(
                                                              *response.reset_by_server, 999)));
  } else if (go_away != nullptr && (response.refused_by_goaway || go_away->code != 0)) {
    outcome.Fail(OutcomeKind::kClosedEarly,
                 kHttp2GoAway + static_cast<int>(std::min<std::uint32_t>(go_away->code, 999)));
  } else if (complete || response.closed || (session != nullptr && session->Broken())) {
    // Closed by this side's library for a malformed response, or whole without a final status.
    outcome.Fail(OutcomeKind::kFailed, kHttp2ProtocolError);
  }
  // Anything else ends as its connection did: closed, reset, timed out.
}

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
  // A GOAWAY let this item start, but on a connection of its own.
  if (session_->GoAway() && !Reconnect()) return;
  Exchange exchange;
  RunRequest(exchange);
  if (Refused(exchange)) {
    // Not served, by the server's word: it goes out again once, on a new connection.
    if (!Reconnect()) return;
    // What the refusing connection brought counts with the item too.
    const std::int64_t refused_bytes = exchange.received;
    exchange = Exchange();
    RunRequest(exchange);
    exchange.received += refused_bytes;
  }
  if (!FinishItem(exchange)) session_.reset();
}

bool THTTP2ClientThread::Reconnect() {
  // The streams the old connection kept finish on it first.
  if (Connected()) ReadResponse(nullptr, ReplyDeadline());
  SweepLanes(false);
  CloseConnection();
  // Those it did not serve go out again, once.
  for (std::size_t i = 0; i < lanes_.size();) {
    Lane& lane = *lanes_[i];
    if (lane.stream != 0 && lane.retried) {
      // Refused twice: it fails as the connection ended.
      const Http2Stream response =
          session_->Stream(lane.stream) != nullptr ? *session_->Stream(lane.stream) : Http2Stream{};
      if (!FinishLane(lane, response, true)) {
        lanes_.erase(lanes_.begin() + static_cast<std::ptrdiff_t>(i));
        continue;
      }
    }
    if (lane.stream != 0) lane.retried = true;
    lane.stream = 0;
    ++i;
  }
  session_.reset();
  outcome_.Enter(Phase::kConnect);
  ConnectSession(TestKind::kHttp, Phase::kRequest);
  return Connected() && StartSession();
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
  FillLanes();
  SubmitLanes();
  const std::int64_t read_before = LastIo().bytes_read;
  lent_bytes_ = 0;
  if (!Flush()) {
    AbortSession();
    return;
  }
  exchange.sent = true;
  outcome_.Enter(Phase::kHeader);
  ReadResponse(&exchange, deadline);
  exchange.received = std::max<std::int64_t>(0, LastIo().bytes_read - read_before - lent_bytes_);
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

void THTTP2ClientThread::ReadResponse(Exchange* exchange, Clock::TimePoint deadline) {
  // Not in the frame: see the HTTP/1 client.
  std::unique_ptr<char[]> own;
  char* chunk = nullptr;
  if (WorkerStorage* storage = Storage()) {
    chunk = storage->Buffer(0, kReadBytes);
  } else {
    own = std::make_unique_for_overwrite<char[]>(kReadBytes);
    chunk = own.get();
  }
  // Without an item of the client's own, until the lanes are done.
  const auto over = [&] {
    if (exchange == nullptr) {
      return std::none_of(lanes_.begin(), lanes_.end(),
                          [](const auto& lane) { return lane->stream != 0; });
    }
    const Http2Stream* state = session_->Stream(exchange->stream);
    return state == nullptr || state->closed;
  };
  // What an earlier read left due goes out before this wait.
  if (!Flush()) {
    CloseConnection();
    return;
  }
  bool seen_header = false;
  while (!Terminated() && Connected() && !over()) {
    Clock::TimePoint until = deadline;
    for (const auto& lane : lanes_) {
      if (lane->stream != 0) until = std::min(until, lane->deadline);
    }
    if (!WaitForDataUntil(until)) {
      if (until < deadline && engine_.Clock().Now() < deadline) {
        // A lane's time ran out, not this item's.
        SweepLanes(false);
        if (!Flush()) break;
        continue;
      }
      CloseConnection();
      break;
    }
    const std::int32_t n = ReadSome(chunk, kReadBytes);
    if (n <= 0) {
      CloseConnection();
      break;
    }
    const bool taken = session_->Receive(chunk, static_cast<std::size_t>(n));
    if (const Http2Stream* state =
            exchange != nullptr ? session_->Stream(exchange->stream) : nullptr;
        !seen_header && state != nullptr && state->status >= 200) {
      seen_header = true;
      outcome_.Enter(Phase::kResponseBody);
    }
    if (taken) SweepLanes(false);
    // The lanes' next requests leave with this item's next one, in one
    // write, unless the client waits on here.
    if (taken && over()) break;
    // Acknowledgements, window updates, or the GOAWAY of a broken protocol.
    if (!Flush() || !taken) {
      CloseConnection();
      break;
    }
  }
}

void THTTP2ClientThread::DrainLanes() {
  if (lanes_.empty()) return;
  Clock::TimePoint last = engine_.Clock().Now();
  for (const auto& lane : lanes_) last = std::max(last, lane->deadline);
  ReadResponse(nullptr, last);
  SweepLanes(true);
}

bool THTTP2ClientThread::Refused(const Exchange& exchange) const {
  return exchange.response.refused_by_goaway && !Terminated() && !engine_.Stopping();
}

bool THTTP2ClientThread::FinishItem(const Exchange& exchange) {
  const Http2Stream& response = exchange.response;
  const bool complete = response.closed && response.ended && response.close_code == 0;
  // After a GOAWAY the client goes on, on a new connection.
  const bool keep = !Terminated() && session_ != nullptr && !session_->Broken() &&
                    ((Connected() && session_->Usable()) || session_->GoAway());
  if (!keep) {
    AbortSession();
    SweepLanes(true);
  }
  if (!complete && engine_.Stopping()) {
    AbortSession();
    return false;
  }
  const int status = response.status;
  Judge(outcome_, response, session_.get());
  Completed = true;
  RecordItem();
  const FinishedItem item{exchange.received, complete && status >= 400, !outcome_.Succeeded()};
  // Fewer streams once the run has fewer items left than --streams.
  if (keep) {
    if (const std::optional<ContinuedItem> next =
            engine_.FinishAndContinue(TestKind::kHttp, Slot, item)) {
      ContinueWith(*next, Phase::kRequest);
      return true;
    }
    // The run has no item left for this stream; the lanes' streams finish.
    DrainLanes();
    AbortSession();
  } else {
    engine_.CountFinished(Slot, item);
  }
  engine_.StartSuccessor(TestKind::kHttp, Slot, Storage(), SavedSession());
  return false;
}

}  // namespace brennick

#include "http/http2_client_thread.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http_request.h"
#include "http/http_response.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 262144;
// Connections an unprocessed item may be sent on before it fails.
constexpr int kTries = 3;
// The wait before the next connection once one served nothing: doubled
// each time, reset by a connection that served.
constexpr std::int32_t kFirstBackoffMs = 10;
constexpr std::int32_t kLastBackoffMs = 1000;
constexpr std::uint32_t kRefusedStream = 7;  // RFC 9113, section 7

// How an item in flight ends when its connection did.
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

THTTP2ClientThread::Stream::Stream(std::string item, const PlanSlot& at, bool counted,
                                   const OutcomeRecorder& phases)
    : path(std::move(item)), slot(at), in_statistics(counted), outcome(phases) {}

void THTTP2ClientThread::Stream::Take(const ContinuedItem& next, Clock::TimePoint now) {
  path = next.Item;
  slot = next.Slot;
  in_statistics = next.InStatistics;
  id = 0;
  tries = 0;
  refusals = 0;
  refused_here = false;
  refused_code = 0;
  outcome.Restart(next.Slot.generation, Phase::kRequest, now);
}

void THTTP2ClientThread::OnConnect() {
  if (!StartSession()) {
    // Over TLS the server must have agreed to HTTP/2; anything else it
    // would answer in a protocol this client does not speak.
    outcome_.Fail(OutcomeKind::kTlsFailed, kHttp2NotSelected);
    AbortSession();
    return;
  }
  streams_.push_back(std::make_unique<Stream>(Item, Slot, InStatistics, outcome_));
  HandOver();
  handed_over_ = true;
}

void THTTP2ClientThread::OnFault() {
  if (!handed_over_) {
    TClientThread::OnFault();
    return;
  }
  // No item the connection holds may stay in flight.
  for (auto& stream : streams_) stream->outcome.Fail(OutcomeKind::kInternal);
  EndConnection();
  while (!streams_.empty()) {
    FailItem(*streams_.back(), OutcomeKind::kInternal, 0);
    Remove(streams_.size() - 1);
  }
  handed_over_ = false;
  EndClient();
}

bool THTTP2ClientThread::StartSession() {
  if (UseTLS && SelectedProtocol() != "h2") return false;
  // The :authority is what HTTP/1 sends as Host.
  const std::string head = HostField(HostName, Address, Port, UseTLS);
  session_ = std::make_unique<Http2Session>(host_.Options().http, UseTLS ? "https" : "http", head);
  served_ = false;
  draining_ = false;
  return true;
}

std::int32_t THTTP2ClientThread::ReadBytes() const { return kReadBytes; }

std::size_t THTTP2ClientThread::MaxConcurrentStreams() const {
  const auto wanted = static_cast<std::size_t>(std::max(1, host_.Options().http.streams));
  // Until the server's SETTINGS tell its limit, one stream at a time: more
  // might be refused unprocessed.
  if (session_ == nullptr || !session_->SettingsReceived()) return 1;
  return std::min<std::size_t>(wanted, session_->MaxConcurrentStreams());
}

void THTTP2ClientThread::SubmitRequest() {
  if (session_ == nullptr) return;
  Claim();
  Submit();
}

void THTTP2ClientThread::OnWrite() {
  if (session_ == nullptr) return;
  if (!Flush()) {
    Over();
    return;
  }
  std::optional<Clock::TimePoint> now;  // read once, for every stream sent
  for (const auto& stream : streams_) {
    if (stream->id == 0) continue;
    const Phase phase = stream->outcome.Current();
    if (stream->response.sent && (phase == Phase::kRequest || phase == Phase::kQueue)) {
      if (!now) now = host_.Clock().Now();
      stream->outcome.Enter(Phase::kHeader, *now);
    }
  }
}

Clock::TimePoint THTTP2ClientThread::Deadline() const {
  // Nothing in flight, and nothing the connection may still take: the max.
  Clock::TimePoint until = Clock::TimePoint::max();
  for (const auto& stream : streams_) {
    if (stream->id != 0) until = std::min(until, stream->deadline);
  }
  return until;
}

void THTTP2ClientThread::OnRead(const char* data, std::size_t length) {
  // Every byte of the connection once, whichever stream it was for.
  host_.AddBytes(static_cast<std::int64_t>(length), Slot);
  const bool taken = session_->Receive(data, length);
  Sweep();
  // A connection error this side found ends the session: its GOAWAY is due.
  const bool ending = !session_->Usable() && !session_->GoAway();
  if (!taken || ending || session_->Over()) {
    // The GOAWAY of a broken protocol goes out; then the connection closes at once.
    Flush();
    Over();
  }
}

void THTTP2ClientThread::Over() {
  EndConnection();
  if (!streams_.empty() && Reconnect()) return;
  if (!handed_over_) return;
  // In its place under the thread limit, the next client.
  handed_over_ = false;
  EndClient();
}

void THTTP2ClientThread::Claim() {
  if (draining_ || streams_.empty() || !session_->Usable()) return;
  const auto most = static_cast<std::size_t>(std::max(1, host_.Options().http.streams));
  while (streams_.size() < most) {
    const std::optional<ContinuedItem> next = host_.ClaimAlongside(TestKind::kHttp, Slot);
    if (!next) return;
    OutcomeRecorder phases(host_.Clock(), TestKind::kHttp, next->Slot.generation);
    // It starts with its request: it has no connect of its own.
    phases.Restart(next->Slot.generation, Phase::kRequest);
    streams_.push_back(
        std::make_unique<Stream>(next->Item, next->Slot, next->InStatistics, phases));
  }
}

void THTTP2ClientThread::Submit() {
  if (draining_ || !session_->Usable()) return;
  const std::size_t allowed = MaxConcurrentStreams();
  std::size_t in_flight = 0;
  bool refused = false;
  waiting_.clear();
  for (const auto& stream : streams_) {
    if (stream->id != 0) {
      ++in_flight;
    } else {
      waiting_.push_back(stream.get());
      refused = refused || stream->refusals > 0;
    }
  }
  // The most often sent back first: a server that keeps a connection's
  // lowest streams then serves them on their next connection.
  if (refused) {
    std::stable_sort(waiting_.begin(), waiting_.end(),
                     [](const Stream* a, const Stream* b) { return a->refusals > b->refusals; });
  }
  // One deadline for every request asked for now.
  std::optional<Clock::TimePoint> deadline;
  for (Stream* stream : waiting_) {
    if (in_flight >= allowed) {
      // The server's limit holds it back: the client's own time, not the server's.
      if (stream->outcome.Current() == Phase::kRequest) stream->outcome.Enter(Phase::kQueue);
      continue;
    }
    const std::optional<std::int32_t> id = session_->Submit(stream->path, stream->response);
    if (!id) return;
    if (stream->outcome.Current() == Phase::kQueue) stream->outcome.Enter(Phase::kRequest);
    stream->id = *id;
    if (!deadline) deadline = ReplyDeadline();
    stream->deadline = *deadline;
    ++in_flight;
  }
}

bool THTTP2ClientThread::Flush() {
  for (;;) {
    const std::string_view out = session_->Output();
    if (out.empty()) return true;
    if (!TryWriteAll(out.data(), out.size(), false)) return false;
  }
}

bool THTTP2ClientThread::Sweep() {
  const Clock::TimePoint now = host_.Clock().Now();
  bool any_late = false;
  for (std::size_t i = 0; i < streams_.size();) {
    Stream& stream = *streams_[i];
    if (stream.id == 0) {
      ++i;
      continue;
    }
    const Http2Stream* state = &stream.response;
    if (state->status >= 200 && stream.outcome.Current() == Phase::kHeader) {
      stream.outcome.Enter(Phase::kResponseBody, now);
    }
    const bool late = !state->closed && now >= stream.deadline;
    if (!state->closed && !late) {
      ++i;
      continue;
    }
    const Http2Stream response = *state;
    if (late) {
      any_late = true;
      session_->Cancel(stream.id);
      stream.outcome.Fail(OutcomeKind::kTimedOut);
    }
    const bool unprocessed = !late && response.Unprocessed();
    if (unprocessed) {
      stream.refused_as =
          response.refused_by_goaway ? OutcomeKind::kClosedEarly : OutcomeKind::kReset;
      stream.refused_code = response.refused_by_goaway
                                ? kHttp2GoAway + static_cast<int>(std::min<std::uint32_t>(
                                                     session_->GoAway()->code, 999))
                                : kHttp2StreamReset + static_cast<int>(kRefusedStream);
    }
    // A stream refused on a connection that serves others goes out again
    // there; refused by a GOAWAY, it counts as a try only should the
    // connection have served nothing (see Reconnect).
    if (unprocessed && !host_.Stopping() &&
        (response.refused_by_goaway || ++stream.tries < kTries)) {
      stream.id = 0;
      stream.refusals += 1;
      stream.refused_here = response.refused_by_goaway;
      if (response.refused_by_goaway || !served_) draining_ = true;
      ++i;
      continue;
    }
    served_ = served_ || (!late && !unprocessed);
    if (EndItem(stream, response, false, now)) {
      ++i;
    } else {
      Remove(i);
    }
  }
  return any_late;
}

void THTTP2ClientThread::EndConnection() {
  const std::optional<int> error =
      session_ != nullptr ? session_->ConnectionError() : std::optional<int>();
  for (std::size_t i = 0; i < streams_.size();) {
    Stream& stream = *streams_[i];
    // A broken protocol fails everything the connection held; what was
    // never asked for on a connection that merely closed waits for the next.
    if (stream.id == 0 && !error) {
      ++i;
      continue;
    }
    const Http2Stream response =
        stream.id != 0 && session_ != nullptr ? stream.response : Http2Stream{};
    if (error) stream.outcome.Fail(OutcomeKind::kFailed, *error);
    EndItem(stream, response, true, host_.Clock().Now());
    Remove(i);
  }
  CloseConnection();
  session_.reset();
}

bool THTTP2ClientThread::EndItem(Stream& stream, const Http2Stream& response, bool connection_over,
                                 Clock::TimePoint now) {
  const bool complete = response.closed && response.ended && response.close_code == 0;
  if (!stream.outcome.Failed()) Judge(stream.outcome, response, session_.get(), now);
  const int status = response.status;
  const bool finished = stream.outcome.Failed() || (complete && status >= 200);
  if (!finished) stream.outcome.Fail(ConnectionEnd(LastIo().failure.status));
  ItemOutcome outcome = stream.outcome.Result(OutcomeKind::kFailed);
  outcome.bytes = response.body_bytes;
  const ItemOutcome* recorded = stream.in_statistics ? &outcome : nullptr;
  // Cut short by the stop, a response is not an item done.
  if (!complete && host_.Stopping()) {
    if (recorded != nullptr) host_.Record(outcome);
    host_.CountAbandoned(stream.slot);
    return false;
  }
  // The bytes counted as they were read.
  const FinishedItem item{0, complete && status >= 400, !stream.outcome.Succeeded(),
                          !complete && stream.refused_code != 0};
  const bool want_next =
      !connection_over && !draining_ && session_ != nullptr && session_->Usable();
  const std::optional<ContinuedItem> next =
      host_.EndItem(TestKind::kHttp, stream.slot, recorded, item, want_next);
  if (next) stream.Take(*next, now);
  return next.has_value();
}

void THTTP2ClientThread::FailItem(Stream& stream, OutcomeKind kind, int code) {
  stream.outcome.Fail(kind, code);
  EndItem(stream, Http2Stream{}, true, host_.Clock().Now());
}

void THTTP2ClientThread::Judge(OutcomeRecorder& outcome, const Http2Stream& response,
                               const Http2Session* session, Clock::TimePoint now) {
  const bool complete = response.closed && response.ended && response.close_code == 0;
  const int status = response.status;
  if (status >= 0) outcome.SetHttpStatus(status);
  const Http2GoAway* go_away =
      session != nullptr && session->GoAway() ? &*session->GoAway() : nullptr;
  if (complete && status >= 400) {
    outcome.FinishRefused(status, now);
  } else if (complete && status >= 200) {
    outcome.SetCode(status);
    outcome.Finish(now);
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

bool THTTP2ClientThread::Reconnect() {
  // Why the items waiting would fail, should no connection take them.
  OutcomeKind kind = OutcomeKind::kClosedEarly;
  int code = 0;
  // A connection that served nothing made no progress, as a failed connect.
  if (!served_) host_.NothingServed(Slot);
  for (std::size_t i = 0; i < streams_.size();) {
    Stream& stream = *streams_[i];
    const bool counts = std::exchange(stream.refused_here, false) && !served_;
    if (counts && ++stream.tries >= kTries) {
      FailItem(stream, stream.refused_as, stream.refused_code);
      Remove(i);
    } else {
      ++i;
    }
  }
  if (streams_.empty()) return false;
  if (served_) {
    backoff_ms_ = 0;
  } else {
    backoff_ms_ = std::min(kLastBackoffMs, backoff_ms_ == 0 ? kFirstBackoffMs : backoff_ms_ * 2);
    host_.Backoff(backoff_ms_, Storage());
  }
  bool opened = !host_.Stopping() && !host_.ConnectFailureLimitReached();
  if (opened) {
    for (auto& stream : streams_) stream->outcome.Enter(Phase::kConnect);
    const OpenFailure failure = OpenConnection(nullptr);
    opened = failure.step == IoStep::kNone && StartSession();
    if (failure.step != IoStep::kNone) {
      kind = OpenFailureKind(failure);
      code = failure.result.code;
    } else if (!opened) {
      kind = OutcomeKind::kTlsFailed;
      code = kHttp2NotSelected;
    }
  }
  if (opened) {
    for (auto& stream : streams_) stream->outcome.Enter(Phase::kRequest);
    return true;
  }
  CloseConnection();
  while (!streams_.empty()) {
    Stream& stream = *streams_.back();
    if (stream.refused_code != 0 && kind == OutcomeKind::kClosedEarly) {
      // Refused at its last try: it fails as the server refused it.
      FailItem(stream, stream.refused_as, stream.refused_code);
    } else {
      FailItem(stream, kind, code);
    }
    Remove(streams_.size() - 1);
  }
  return false;
}

void THTTP2ClientThread::Remove(std::size_t index) {
  const bool held_place = !streams_[index]->slot.alongside;
  streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(index));
  if (!held_place) return;
  // The connection keeps its one place while it carries any item.
  for (auto& stream : streams_) {
    if (stream->slot.alongside) {
      host_.TakePlace(stream->slot);
      return;
    }
  }
}

}  // namespace brennick

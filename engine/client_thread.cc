#include "engine/client_thread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "net/win_socket_error.h"
#include "plan/server_address.h"
#include "runtime/event_loop.h"

namespace brennick {
namespace {

// Bytes a file send asks for at once: as a block of the write path.
constexpr std::int32_t kSendFileBytes = 65536;

OutcomeKind KindOf(IoStatus status) {
  switch (status) {
    case IoStatus::kTimedOut:
      return OutcomeKind::kTimedOut;
    case IoStatus::kStopped:
      return OutcomeKind::kStopped;
    case IoStatus::kReset:
      return OutcomeKind::kReset;
    case IoStatus::kClosed:
      return OutcomeKind::kClosedEarly;
    case IoStatus::kTlsFailed:
      return OutcomeKind::kTlsFailed;
    case IoStatus::kUnresolved:
      return OutcomeKind::kDnsFailed;
    case IoStatus::kOk:
    case IoStatus::kFailed:
      break;
  }
  return OutcomeKind::kFailed;
}

// A handshake that did not time out or stop failed as TLS, whatever the
// socket underneath said.
OutcomeKind HandshakeKind(IoStatus status) {
  const OutcomeKind kind = KindOf(status);
  return kind == OutcomeKind::kTimedOut || kind == OutcomeKind::kStopped ? kind
                                                                         : OutcomeKind::kTlsFailed;
}

OutcomeKind ConnectKind(IoStatus status) {
  const OutcomeKind kind = KindOf(status);
  return kind == OutcomeKind::kDnsFailed || kind == OutcomeKind::kStopped
             ? kind
             : OutcomeKind::kConnectFailed;
}

}  // namespace

TClientThread::TClientThread(SessionHost& host, const ClientArgs& args, TestKind kind, Phase first)
    : host_(host),
      lifetime_(host),
      Item(CutTo(args.Item)),
      HostName(CutTo(args.HostName)),
      Address(CutTo(args.Address)),
      Service(CutTo(args.Service)),
      Port(args.Port),
      UseTLS(args.UseTLS),
      Slot(args.Slot),
      InStatistics(args.InStatistics),
      outcome_(host.Clock(), args.Test, args.Slot.generation, args.Due),
      kind_(args.Test),
      protocol_kind_(kind),
      first_phase_(first),
      server_speaks_first_(args.ServerSpeaksFirst),
      saved_session_(args.Resumption != nullptr || !host.Options().tls_resume
                         ? args.Resumption
                         : std::make_shared<TLSSavedSession>()) {}

void TClientThread::Run(WorkerStorage& storage) {
  storage_ = &storage;
  try {
    RunSession();
  } catch (...) {
    // A fault of the client's own (a bug, no memory), out of its cleaning
    // up or before its session: nothing may escape the thread or fiber.
    EndAfterFault();
  }
}

void TClientThread::Refused() noexcept { host_.DispatchFailed(kind_, Slot, InStatistics); }

void TClientThread::RunSession() {
  const bool moved = std::exchange(moving_, false);
  try {
    if (moved) {
      transport_->MoveTo(storage_->Loop());
    } else {
      outcome_.SetTest(protocol_kind_);
      ConnectSession(first_phase_);
      if (!terminated_ && Connected()) OnConnect();
    }
    Drive();
  } catch (...) {
    // Whatever the session's code threw (a message file that failed to
    // read says so first): what it carries fails, the run goes on.
    OnFault();
  }
  // A client that moves goes on with all it holds on its next loop.
  if (!moving_) CleanUpSession();
}

void TClientThread::OnFault() {
  outcome_.Fail(OutcomeKind::kInternal);
  AbortSession();
}

void TClientThread::Drive() {
  // Reads taken in a row without a wait. A peer that never stops sending
  // would otherwise hold the loop from its other clients and never meet
  // the session's deadline, which only a wait looks at.
  constexpr int kMostInARow = 16;
  int in_a_row = 0;
  bool filled = false;  // the last read filled its buffer: more may be waiting
  while (!terminated_ && Connected()) {
    if (MoveAsked()) {
      moving_ = true;
      return;
    }
    try {
      SubmitRequest();
      if (!terminated_ && Connected()) OnWrite();
      if (terminated_ || !Connected()) continue;
      const std::int32_t wanted = ReadBytes();
      char* const chunk = ReadBuffer(wanted);
      // What has come is drained read after read; only once the connection
      // has no more does the session's deadline bound a wait.
      const auto hand_over = [&](std::int32_t n) {
        filled = n == wanted;
        if (n > 0) {
          OnRead(chunk, static_cast<std::size_t>(n));
        } else {
          Terminate();
        }
      };
      if (filled && ++in_a_row < kMostInARow) {
        const IoResult read = transport_->ReadNow(chunk, wanted);
        // Nothing yet is no end: the wait below is for it.
        if (read.bytes > 0 || read.status != IoStatus::kTimedOut) {
          hand_over(Took(read));
          continue;
        }
      }
      filled = false;
      in_a_row = 0;
      const Clock::TimePoint deadline = Deadline();
      if (deadline == Clock::TimePoint::max()) {
        Terminate();
        continue;
      }
      if (!WaitForDataUntil(deadline)) {
        if (io_.failure.status == IoStatus::kTimedOut && OnDeadline()) {
          ForgetFailure();
        } else {
          Terminate();
        }
        continue;
      }
      hand_over(ReadSome(chunk, wanted));
    } catch (const EAbort&) {
    }
  }
}

bool TClientThread::MoveAsked() {
  EventLoop* const loop = storage_ != nullptr ? storage_->Loop() : nullptr;
  return loop != nullptr && loop->MoveWanted() && MayMove() && transport_->Movable() &&
         loop->MoveAsked();
}

char* TClientThread::ReadBuffer(std::int32_t bytes) {
  // Not in the frame: a large one would take its pages for every client
  // alive, however little each reads. A session takes what it is handed
  // before it waits again, so the clients of a loop share one.
  const auto size = static_cast<std::size_t>(bytes);
  if (storage_ != nullptr && storage_->Loop() != nullptr)
    return storage_->Loop()->SharedBuffer(size);
  if (storage_ != nullptr) return storage_->Buffer(WorkerStorage::kReads, size);
  if (own_reads_size_ < bytes) {
    own_reads_ = std::make_unique_for_overwrite<char[]>(size);
    own_reads_size_ = bytes;
  }
  return own_reads_.get();
}

void TClientThread::ConnectSession(Phase first) {
  Completed = false;
  const OpenFailure failure = OpenConnection(&outcome_);
  connect_failed_ = failure.step == IoStep::kConnect;
  if (failure.step == IoStep::kConnect) {
    outcome_.Fail(ConnectKind(failure.result.status), failure.result.code);
    host_.ConnectFailed(failure.result.code, Slot);
    AbortSession();
    if (failure.result.code != kWsaEConnRefused &&
        !(host_.Options().ride_out_refusals && OutOfLocalPorts(failure.result))) {
      return;
    }
    if (host_.Options().ride_out_refusals && host_.Options().rate <= 0) {
      // The place goes back first, for the successor to take; that waits,
      // so that a server that is down is not asked at the loop's speed.
      RecordItem();
      Completed = true;
      host_.CountAbandoned(Slot);
      host_.Backoff(host_.RefusalBackoffMs(), storage_);
    }
    // Otherwise asked for while this client still counts in Active, as the window has it.
    EndClient();
    return;
  }
  if (failure.step == IoStep::kHandshake) {
    outcome_.Fail(HandshakeKind(failure.result.status), failure.result.code);
    AbortSession();
    return;
  }
  io_.handshake_done = true;
  outcome_.Enter(first);
}

TClientThread::OpenFailure TClientThread::OpenConnection(OutcomeRecorder* phases) {
  // On a loop, every wait of the connection suspends this client's fiber.
  SocketWaiter* waiter = storage_ != nullptr ? storage_->Loop() : nullptr;
  // The client speaks first where its server does not, or where TLS starts the connection.
  const bool speaks_first = !server_speaks_first_ || UseTLS;
  ConnectResult opened = host_.Transports().Open(TransportTarget{
      HostName, Address, Service, Port, UseTLS, waiter, speaks_first, saved_session_.get()});
  if (opened.transport == nullptr) {
    const IoResult result{0, opened.status, opened.code};
    Failed(IoStep::kConnect, result);
    return OpenFailure{IoStep::kConnect, result};
  }
  transport_ = std::move(opened.transport);
  host_.ConnectionOpened();
  io_.connected = true;
  if (UseTLS && phases != nullptr) phases->Enter(Phase::kTls);
  const IoResult shaken = ShakeHands(UseTLS);
  if (shaken.status != IoStatus::kOk) return OpenFailure{IoStep::kHandshake, shaken};
  return OpenFailure{};
}

OutcomeKind TClientThread::OpenFailureKind(const OpenFailure& failure) {
  return failure.step == IoStep::kConnect ? ConnectKind(failure.result.status)
                                          : HandshakeKind(failure.result.status);
}

IoResult TClientThread::ShakeHands(bool tls) {
  const IoResult shaken = transport_->Handshake();
  if (shaken.status == IoStatus::kOk) {
    if (tls) host_.CountHandshake(transport_->ResumedSession());
  } else {
    Failed(IoStep::kHandshake, shaken);
  }
  return shaken;
}

bool TClientThread::StartTls() {
  if (transport_ == nullptr) return false;
  outcome_.Enter(Phase::kTls);
  if (!host_.Transports().StartTls(
          transport_, TransportTarget{HostName, Address, Service, Port, true, nullptr, false,
                                      saved_session_.get()})) {
    Failed(IoStep::kHandshake, IoResult{0, IoStatus::kTlsFailed, 0});
    outcome_.Fail(OutcomeKind::kTlsFailed);
    AbortSession();
    return false;
  }
  if (const IoResult shaken = ShakeHands(true); shaken.status != IoStatus::kOk) {
    outcome_.Fail(HandshakeKind(shaken.status), shaken.code);
    AbortSession();
    return false;
  }
  tls_started_ = true;
  return true;
}

void TClientThread::AbortSession() {
  if (terminated_) return;
  CloseConnection();
  terminated_ = true;
}

void TClientThread::CloseConnection() {
  if (transport_ == nullptr) return;
  // A request given up on after a time-out is dropped with a reset: closed
  // in order, the kernel would still deliver it and the server serve it.
  if (io_.failure.status == IoStatus::kTimedOut) {
    transport_->Abort();
  } else {
    transport_->Close();
  }
  transport_.reset();
  host_.ConnectionClosed();
}

void TClientThread::WriteAll(const char* data, std::size_t length, bool count_bytes) {
  if (!TryWriteAll(data, length, count_bytes)) AbortSession();
}

bool TClientThread::TryWriteAll(const char* data, std::size_t length, bool count_bytes) {
  std::size_t sent = 0;
  while (sent < length && !terminated_ && Connected()) {
    const auto rest = static_cast<std::int32_t>(
        std::min<std::size_t>(length - sent, std::numeric_limits<std::int32_t>::max()));
    const IoResult written = transport_->WriteSome(data + sent, rest);
    if (written.bytes <= 0) {
      Failed(IoStep::kWrite, written);
      CloseConnection();
      return false;
    }
    sent += static_cast<std::size_t>(written.bytes);
    io_.bytes_written += written.bytes;
    host_.AddTraffic(written.bytes, 0);
    if (count_bytes) host_.AddBytes(written.bytes, Slot);
  }
  return sent == length;
}

bool TClientThread::SendFileToEnd(int file, std::int64_t& offset) {
  while (!terminated_ && Connected()) {
    const IoResult sent = transport_->SendFile(file, &offset, kSendFileBytes);
    if (sent.bytes == 0 && sent.status == IoStatus::kOk) return true;
    if (sent.bytes <= 0) {
      Failed(IoStep::kWrite, sent);
      AbortSession();
      return false;
    }
    io_.bytes_written += sent.bytes;
    host_.AddTraffic(sent.bytes, 0);
    host_.AddBytes(sent.bytes, Slot);
  }
  return false;
}

void TClientThread::RecordItem() {
  if (recorded_) return;
  recorded_ = true;
  if (InStatistics) host_.Record(FinalOutcome());
}

bool TClientThread::EndCurrentItem(const FinishedItem& item, bool want_next, Phase first) {
  Completed = true;
  std::optional<ItemOutcome> outcome;
  if (!recorded_) {
    recorded_ = true;
    if (InStatistics) outcome = FinalOutcome();
  }
  const std::optional<ContinuedItem> next =
      host_.EndItem(kind_, Slot, outcome ? &*outcome : nullptr, item, want_next);
  if (!next) return false;
  ContinueWith(*next, first);
  return true;
}

void TClientThread::ContinueWith(const ContinuedItem& next, Phase first) {
  outcome_.Finish();
  RecordItem();
  recorded_ = false;
  earlier_items_bytes_ = io_.bytes_read + io_.bytes_written;
  io_.failed_step = IoStep::kNone;
  io_.failure = IoResult{};
  Item = CutTo(next.Item);
  Slot = next.Slot;
  InStatistics = next.InStatistics;
  Completed = false;
  outcome_.Restart(next.Slot.generation, first);
}

bool TClientThread::WaitForData(std::int32_t timeout_ms) {
  if (transport_ == nullptr) return false;
  const IoStatus waited = transport_->WaitReadable(timeout_ms);
  if (waited == IoStatus::kOk) return true;
  Failed(IoStep::kWait, IoResult{0, waited, 0});
  return false;
}

Clock::TimePoint TClientThread::ReplyDeadline() {
  const Clock::TimePoint now = host_.Clock().Now();
  const std::chrono::milliseconds timeout(host_.Options().client_timeout_ms);
  if (!window_end_) window_end_ = host_.StartWindowEnd();
  const std::optional<Clock::TimePoint> window_end = *window_end_;
  return (window_end ? std::min(now, *window_end) : now) + timeout;
}

bool TClientThread::WaitForDataUntil(Clock::TimePoint deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - host_.Clock().Now()).count();
  if (left <= 0) {
    Failed(IoStep::kWait, IoResult{0, IoStatus::kTimedOut, 0});
    return false;
  }
  return WaitForData(static_cast<std::int32_t>(
      std::min<std::int64_t>(left, std::numeric_limits<std::int32_t>::max())));
}

std::int32_t TClientThread::ReadSome(char* buffer, std::int32_t capacity) {
  if (transport_ == nullptr) return 0;
  return Took(transport_->ReadSome(buffer, capacity));
}

std::int32_t TClientThread::Took(const IoResult& read) {
  if (read.bytes <= 0) {
    Failed(IoStep::kRead, read);
    return 0;
  }
  io_.bytes_read += read.bytes;
  host_.AddTraffic(0, read.bytes);
  return read.bytes;
}

void TClientThread::Failed(IoStep step, const IoResult& result) {
  io_.failed_step = step;
  io_.failure = result;
}

void TClientThread::CleanUpSession() {
  CloseConnection();
  RecordItem();
  CountEnd();
}

void TClientThread::EndAfterFault() noexcept {
  outcome_.Fail(OutcomeKind::kInternal);
  terminated_ = true;
  try {
    CloseConnection();
  } catch (...) {
    // Its destructor closes what is left.
    if (transport_ != nullptr) host_.ConnectionClosed();
    transport_.reset();
  }
  try {
    RecordItem();
  } catch (...) {
    // No memory for its outcome: the item is counted all the same.
  }
  try {
    CountEnd();
  } catch (...) {
    // Counted already, its successor not started: that slot of the run is
    // given up, and the run ends without it.
  }
}

void TClientThread::CountEnd() {
  if (Completed) return;
  // A failed connect gave its item back already; a stopped run counts nothing more.
  if (host_.Options().failed_items_finish && !connect_failed_ && !host_.Stopping()) {
    EndCurrentItem(FinishedItem{.failed = true}, false, Phase::kConnect);
    EndClient();
    return;
  }
  host_.CountAbandoned(Slot);
}

ItemOutcome TClientThread::FinalOutcome() const {
  ItemOutcome outcome = outcome_.Result(KindOf(io_.failure.status), io_.failure.code);
  outcome.bytes = io_.bytes_read + io_.bytes_written - earlier_items_bytes_;
  return outcome;
}

}  // namespace brennick

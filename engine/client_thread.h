#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/session.h"
#include "engine/session_host.h"
#include "net/transport.h"
#include "runtime/fiber_task.h"
#include "runtime/thread_cache.h"
#include "stats/outcome_recorder.h"
#include "tls/tls_saved_session.h"

namespace brennick {

// The silent abort: ignored by the session loops.
class EAbort {};

// The six values a client receives from the dispatcher, and its plan slot.
struct ClientArgs {
  TestKind Test = TestKind::kSmtp;
  std::string HostName;
  std::string Address;
  std::string Service;
  std::string Item;
  std::uint16_t Port = 0;
  bool UseTLS = false;
  PlanSlot Slot;
  // An open loop's item: when it was due, where its latency starts.
  std::optional<Clock::TimePoint> Due;
  // False for an item of the warm-up, whose outcome is left out.
  bool InStatistics = true;
  // The TLS session its predecessor's connections left, to resume; none
  // for a client that has none, which makes its own when the run resumes.
  std::shared_ptr<TLSSavedSession> Resumption;
  // Its protocol's: the server speaks first unless TLS starts the connection.
  bool ServerSpeaksFirst = false;
};

// The transport call that failed.
enum class IoStep : std::uint8_t { kNone, kConnect, kHandshake, kWait, kRead, kWrite };

// What the transport did during one session, whatever the dialogue's phase.
struct SessionIo {
  IoStep failed_step = IoStep::kNone;
  IoResult failure;  // the result of the last call that did not succeed
  bool connected = false;
  bool handshake_done = false;
  std::int64_t bytes_read = 0;
  std::int64_t bytes_written = 0;
};

// The connection every protocol's session runs on: a client on a thread or
// fiber of its own that owns its connection, waits and reads for its
// session, and is deleted there when its body returns. It starts with one
// item, the one the dispatcher claimed; the session may carry more.
class TClientThread : public FiberTask, protected Session {
 public:
  // The item, start to end, on a thread of its own or a fiber, with what
  // that lends it; run again on another loop's fiber after it returned to
  // move there. Whatever it throws ends its item as failed,
  // `internal`, and goes no further.
  void Run(WorkerStorage& storage) override;
  // No fiber or thread could be had: the item fails, `internal`, as a
  // failed dispatch; the client starts no successor.
  void Refused() noexcept override;

  const SessionIo& LastIo() const { return io_; }

 protected:
  // `kind`: the protocol's outcomes; `first`: the phase the session begins
  // with once connected.
  TClientThread(SessionHost& host, const ClientArgs& args, TestKind kind, Phase first);

  // Connects, hands the session what the connection reads until it is
  // over, then cleans up. A test's client may put a body of its own here.
  virtual void RunSession();
  // Something the session threw (the silent abort apart): what it carries
  // fails as `internal`, and the connection ends.
  virtual void OnFault();

  void ConnectSession(Phase first);
  // What failed of a connection's opening; kNone: it is open, TLS shaken.
  struct OpenFailure {
    IoStep step = IoStep::kNone;
    IoResult result;
  };
  // Opens the connection and shakes hands, touching no item: `phases`, if
  // given, enters the TLS phase between the two.
  OpenFailure OpenConnection(OutcomeRecorder* phases);
  static OutcomeKind OpenFailureKind(const OpenFailure& failure);
  // The item the client was made with is in the session's hands now: the
  // skeleton records and counts nothing more of it.
  void HandOver() {
    Completed = true;
    recorded_ = true;
  }
  // SMTP's STARTTLS, once the server said go ahead: TLS on the open
  // connection. False when it failed; the session has then ended.
  bool StartTls();
  bool OverTls() const { return UseTLS || tls_started_; }
  void AbortSession();
  // Ends the transport: the TLS session, if any, then the connection.
  void CloseConnection();
  bool Connected() const { return transport_ != nullptr; }
  // Writes until all is sent or the session ends; counts into Bytes if asked.
  void WriteAll(const char* data, std::size_t length, bool count_bytes);
  // True when the connection sends a file's bytes itself (plain TCP).
  bool SendsFiles() const { return transport_ != nullptr && transport_->SendsFiles(); }
  // Sends the file from `offset` to its end, counting into Bytes, as
  // WriteAll writes; false when the session ended.
  bool SendFileToEnd(int file, std::int64_t& offset);
  // As WriteAll, but a failed write only closes the connection: false then.
  bool TryWriteAll(const char* data, std::size_t length, bool count_bytes);
  // The item's outcome goes to the statistics, once: before the item is
  // counted, so that a run seen complete has every outcome of it.
  void RecordItem();
  // The item is done and counted: `next` becomes the item, on the same
  // connection, starting in `first`.
  void ContinueWith(const ContinuedItem& next, Phase first);
  // The current item ends as its outcome says: recorded once, then
  // counted. With `want_next` the connection is handed the run's next
  // item, which becomes the current one, starting in `first`: true then.
  bool EndCurrentItem(const FinishedItem& item, bool want_next, Phase first);
  // The client is done: another starts in its place under the thread limit.
  void EndClient() { host_.StartSuccessor(kind_, Slot, storage_, saved_session_); }
  // Ends the connection and the item: an item not counted yet ends as
  // failed (its client going on) or, as the window has it, silently.
  void CleanUpSession();

  // The last `bytes` of a read were left unused: they count as never read.
  void Unread(std::size_t bytes) { io_.bytes_read -= static_cast<std::int64_t>(bytes); }
  // When a whole reply read from now is due: within the client time-out,
  // and for a run with a duration no later than a time-out past its last
  // start, so that what is alive then ends by itself within the time-out.
  Clock::TimePoint ReplyDeadline();
  // What the server chose by ALPN; empty over plain TCP.
  std::string SelectedProtocol() const {
    return transport_ != nullptr ? transport_->SelectedProtocol() : std::string();
  }
  void SetCork(bool corked) {
    if (transport_ != nullptr) transport_->SetCork(corked);
  }

  bool Terminated() const { return terminated_; }
  // What the successor is handed, for its connections to resume.
  const std::shared_ptr<TLSSavedSession>& SavedSession() const { return saved_session_; }
  // The thread's storage while Run() goes on.
  WorkerStorage* Storage() const { return storage_; }

  SessionHost& host_;

 private:
  // The session's connections, from the first to the last: waits until its
  // deadline, reads, and hands the session the bytes.
  void Drive();
  // Between reads: true when the loop asks this client to go on on another.
  bool MoveAsked();
  // False when nothing came in time; the session then ends itself.
  bool WaitForData(std::int32_t timeout_ms);
  // As WaitForData, but no later than `deadline`: past it the wait fails
  // at once, as timed out.
  bool WaitForDataUntil(Clock::TimePoint deadline);
  // Bytes read, or 0 when the connection gave none (closed, failed, timed out).
  std::int32_t ReadSome(char* buffer, std::int32_t capacity);
  // What a read gave: its bytes counted, or 0 with its failure noted.
  std::int32_t Took(const IoResult& read);
  // Where reads of `bytes` go: the thread's buffer, kept for its next client.
  char* ReadBuffer(std::int32_t bytes);
  // A failed wait that the session dealt with: the connection's end is its own.
  void ForgetFailure() {
    io_.failed_step = IoStep::kNone;
    io_.failure = IoResult{};
  }
  void Failed(IoStep step, const IoResult& result);
  // The counting part of CleanUpSession.
  void CountEnd();
  // After an exception out of the session: the item fails as `internal`,
  // its connection closed, and is counted, whatever more goes wrong.
  void EndAfterFault() noexcept;
  // The handshake on the open transport, touching no item; one over TLS
  // that completes is counted, resumed or not.
  IoResult ShakeHands(bool tls);
  // The outcome at the end: what the session decided, else what the last
  // failed transport call says.
  ItemOutcome FinalOutcome() const;

  // First member: counted alive until everything else has been released.
  ClientLifetime lifetime_;

 protected:
  std::string Item;
  const std::string HostName;
  const std::string Address;
  const std::string Service;
  const std::uint16_t Port;
  const bool UseTLS;
  PlanSlot Slot;
  // False for an item of the warm-up; a continued item has its own.
  bool InStatistics;
  bool Completed = false;
  // How the item goes: its phases, and how a session step saw it end.
  OutcomeRecorder outcome_;

 private:
  std::unique_ptr<Transport> transport_;
  WorkerStorage* storage_ = nullptr;
  // Reads of a client run off the thread cache.
  std::unique_ptr<char[]> own_reads_;
  std::int32_t own_reads_size_ = 0;
  SessionIo io_;
  // Bytes moved on the connections before the current item began.
  std::int64_t earlier_items_bytes_ = 0;
  bool tls_started_ = false;
  bool terminated_ = false;
  bool moving_ = false;  // Run returned to go on on another loop
  bool recorded_ = false;
  // The last connect failed: the dispatcher took its item back.
  bool connect_failed_ = false;
  // The run's last start, read once: it stays for the run.
  std::optional<std::optional<Clock::TimePoint>> window_end_;
  const TestKind kind_;
  const TestKind protocol_kind_;
  const Phase first_phase_;
  const bool server_speaks_first_;
  // With resumption on: this client's TLS session, from one connection to the next.
  const std::shared_ptr<TLSSavedSession> saved_session_;
};

}  // namespace brennick

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/transport.h"

namespace brennick::testing {

// One reply of the scripted peer: sent once the client has written `after`
// since the previous step's reply went out; an empty `after` sends it at once.
struct PeerStep {
  std::string after;
  std::string reply;
};

// Where a connection breaks: once `after_bytes` have gone that way, the call
// that reaches the mark moves the bytes up to it, and every later one ends
// with `result`.
struct Cut {
  std::int64_t after_bytes = -1;  // never
  IoResult result;
};

// When the peer's TLS takes a client back into an earlier session.
enum class Resumption : std::uint8_t {
  kNever,  // every handshake is a full one
  // A handshake resumes when the session holder it offers (tls_resume) saw
  // one done before: each client's first handshake is full, the rest resume.
  kAfterFirst,
};

// A peer without a server: no time passes, so a reply that never comes makes
// the wait time out at once, as a delay beyond the time-out would.
struct FaultScript {
  std::vector<PeerStep> steps;
  bool close_at_end = false;     // after the last reply has been read, the peer closes
  std::int32_t max_write = 0;    // short writes: at most this many bytes each (0: any)
  std::int32_t max_read = 0;     // the peer's bytes come in pieces of at most this many
  int silent_step = -1;          // this step's reply never comes
  Cut write_cut;                 // a reset mid-body, or a peer that stops reading
  Cut read_cut;                  // a close or reset before a reply is complete
  IoResult connect_failure;      // any status but kOk: every connect fails so
  bool handshake_fails = false;  // the handshake of a TLS target fails, or after STARTTLS
  bool start_tls_fails = false;  // STARTTLS cannot wrap the connection
  std::string alpn;              // the protocol the server selects in each handshake
  Resumption resumption = Resumption::kNever;
};

// What the client did on one connection.
struct FaultRecord {
  std::string written;
  bool closed = false;
  bool client_speaks_first = false;  // as the connect was asked for
  // Where in `written` TLS began: 0 when it started the connection; -1: never.
  std::int64_t tls_from = -1;
  std::int32_t handshakes = 0;  // done, and of them resumed
  std::int32_t resumed = 0;
};

class FaultTransportFactory;

// A transport over the script; writes are recorded into `record`.
class FaultTransport final : public Transport {
 public:
  FaultTransport(FaultTransportFactory& factory, const TransportTarget& target,
                 std::shared_ptr<FaultRecord> record);
  ~FaultTransport() override { Close(); }

  IoResult Handshake() override;
  IoStatus WaitReadable(std::int32_t timeout_ms) override;
  IoResult ReadSome(char* buffer, std::int32_t capacity) override;
  IoResult WriteSome(const char* data, std::int32_t length) override;
  bool ReadWaitsByItself() const override { return !tls_; }
  void SetCork(bool) override {}
  bool ResumedSession() const override { return resumed_; }
  std::string SelectedProtocol() const override;
  void Close() override;

  // STARTTLS: what follows goes over TLS, offering `holder`'s session.
  // False when the connection is TLS already.
  bool StartTls(const TLSSavedSession* holder);

 private:
  // Queues every reply whose trigger has been written.
  void Advance();
  bool PeerClosed() const;
  static std::int64_t Left(const Cut& cut, std::int64_t moved);

  FaultTransportFactory& factory_;
  const FaultScript& script_;
  bool tls_;
  const TLSSavedSession* holder_;
  bool established_ = false;
  bool resumed_ = false;
  std::shared_ptr<FaultRecord> record_;
  std::mutex& record_lock_;
  std::size_t step_ = 0;
  std::string unanswered_;  // written since the last reply went out
  std::string due_;         // sent by the peer, not read yet
  std::int64_t written_ = 0;
  std::int64_t read_ = 0;
};

// Opens fault transports for an engine and keeps what each connection saw.
class FaultTransportFactory final : public TransportFactory {
 public:
  explicit FaultTransportFactory(FaultScript script) : script_(std::move(script)) {}

  ConnectResult Open(const TransportTarget& target) override;
  // The same connection goes on as TLS, unless the script makes it fail.
  bool StartTls(std::unique_ptr<Transport>& transport, const TransportTarget& target) override;

  std::size_t Opens() const;
  // What the client wrote on each connection, in the order they were opened.
  std::vector<std::string> Written() const;
  std::vector<bool> ClientSpeaksFirst() const;
  bool AllClosed() const;
  // Each connection's record, in the order they were opened.
  std::vector<FaultRecord> Records() const;

 private:
  friend class FaultTransport;
  // Whether a handshake done now, offering `holder`, resumes; the holder
  // then counts as having seen one. Under lock_.
  bool ResumesLocked(const TLSSavedSession* holder);

  const FaultScript script_;
  mutable std::mutex lock_;
  std::size_t opens_ = 0;
  std::vector<std::shared_ptr<FaultRecord>> records_;
  // Known by address: a holder freed and another made at its address would
  // pass for it, so a resuming script suits runs that start no new chain of
  // items once one has ended.
  std::set<const TLSSavedSession*> holders_;
};

}  // namespace brennick::testing

#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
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
  bool handshake_fails = false;  // the handshake of a TLS target fails
};

// What the client did on one connection.
struct FaultRecord {
  std::string written;
  bool closed = false;
  bool client_speaks_first = false;  // as the connect was asked for
};

// A transport over the script; writes are recorded into `record`.
class FaultTransport final : public Transport {
 public:
  FaultTransport(const FaultScript& script, bool tls, std::shared_ptr<FaultRecord> record,
                 std::mutex& record_lock);
  ~FaultTransport() override { Close(); }

  IoResult Handshake() override;
  IoStatus WaitReadable(std::int32_t timeout_ms) override;
  IoResult ReadSome(char* buffer, std::int32_t capacity) override;
  IoResult WriteSome(const char* data, std::int32_t length) override;
  bool ReadWaitsByItself() const override { return !tls_; }
  void SetCork(bool) override {}
  void Close() override;

 private:
  // Queues every reply whose trigger has been written.
  void Advance();
  bool PeerClosed() const;
  static std::int64_t Left(const Cut& cut, std::int64_t moved);

  const FaultScript& script_;
  const bool tls_;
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

  std::size_t Opens() const;
  // What the client wrote on each connection, in the order they were opened.
  std::vector<std::string> Written() const;
  std::vector<bool> ClientSpeaksFirst() const;
  bool AllClosed() const;

 private:
  const FaultScript script_;
  mutable std::mutex lock_;
  std::size_t opens_ = 0;
  std::vector<std::shared_ptr<FaultRecord>> records_;
};

}  // namespace brennick::testing

#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/socket_waiter.h"
#include "net/win_socket_error.h"

namespace brennick {

class TLSSavedSession;

// How a transport call ended. Each value is one kind of end a session can
// report, so that an item's outcome can be read off the last failed call.
enum class IoStatus : std::uint8_t {
  kOk,          // bytes moved, or the wait found something to read
  kClosed,      // the peer ended the connection in order (EOF, close notify)
  kTimedOut,    // the client time-out passed first
  kStopped,     // the engine's stop signal was raised
  kReset,       // the peer reset the connection
  kFailed,      // any other socket failure; `code` holds its WinSock number
  kTlsFailed,   // the TLS library refused; `code` holds its error class
  kUnresolved,  // connect only: the host name gave no address
};

struct IoResult {
  std::int32_t bytes = 0;
  IoStatus status = IoStatus::kOk;
  // The WinSock number for kFailed, kReset and failed connects; the TLS
  // library's error class (SSL_get_error) for kTlsFailed, or for a refused
  // server certificate kTlsCertificateRefused + the verification result;
  // else 0.
  int code = 0;
};

inline constexpr int kTlsCertificateRefused = 1000;

// One client connection, plain or TLS, chosen once when it is opened. Every
// call waits at most the client time-out and ends at once on the stop signal.
class Transport {
 public:
  virtual ~Transport() = default;

  // The TLS client handshake; a plain transport succeeds at once.
  virtual IoResult Handshake() = 0;
  // kOk when data, the end of the stream or a failure can be read.
  virtual IoStatus WaitReadable(std::int32_t timeout_ms) = 0;
  // bytes > 0 with kOk; 0 with kClosed at the end of the stream.
  virtual IoResult ReadSome(char* buffer, std::int32_t capacity) = 0;
  // As ReadSome, but without waiting: 0 with kTimedOut when nothing has come.
  virtual IoResult ReadNow(char* buffer, std::int32_t capacity) {
    const IoStatus ready = WaitReadable(0);
    if (ready != IoStatus::kOk) return {0, ready};
    return ReadSome(buffer, capacity);
  }
  virtual IoResult WriteSome(const char* data, std::int32_t length) = 0;
  // True when SendFile moves a file's bytes itself, without a copy through
  // the caller (plain TCP).
  virtual bool SendsFiles() const { return false; }
  // Up to `length` bytes of a regular file from *offset, which moves on;
  // bytes 0 with kOk at the file's end. Only where SendsFiles().
  virtual IoResult SendFile(int /*file*/, std::int64_t* /*offset*/, std::int32_t /*length*/) {
    return {0, IoStatus::kFailed, 0};
  }
  // True when a read with nothing buffered waits as long as WaitReadable
  // would, so a caller may skip the wait while data streams in.
  virtual bool ReadWaitsByItself() const = 0;
  // While corked, small writes are gathered into full segments.
  virtual void SetCork(bool corked) = 0;
  // True when the finished handshake resumed an earlier TLS session.
  virtual bool ResumedSession() const { return false; }
  // The application protocol the server chose in the TLS handshake (ALPN);
  // empty over plain TCP or when it chose none.
  virtual std::string SelectedProtocol() const { return {}; }
  // True when the connection may wait on another event loop from now on
  // (MoveTo); TLS keeps its loop's library state.
  virtual bool Movable() const { return false; }
  virtual void MoveTo(SocketWaiter* /*waiter*/) {}
  // Ends the connection; later calls fail. Also done by the destructor.
  virtual void Close() = 0;
  // Closes at once with a reset, dropping what is still unsent: a request
  // given up on must not reach the server after all.
  virtual void Abort() { Close(); }
};

// Where a client connects to, as the dispatcher hands it over.
struct TransportTarget {
  std::string HostName;
  std::string Address;
  std::string Service;
  std::uint16_t Port = 0;
  bool UseTLS = false;
  // Where the connection's calls wait; none: on the calling thread.
  SocketWaiter* Waiter = nullptr;
  // The client writes before the server does (HTTP, or TLS from the start).
  bool ClientSpeaksFirst = false;
  // A TLS connection resumes the session held here, and leaves its own in
  // it as it closes; none: a full handshake each time, nothing kept.
  TLSSavedSession* Resumption = nullptr;
};

// An open connection, or why there is none: status kFailed, kTimedOut
// (code 10060), kStopped (code 10004) or kUnresolved (code 10049); code
// 10024 or 10055 when no socket could be made.
struct ConnectResult {
  std::unique_ptr<Transport> transport;
  IoStatus status = IoStatus::kOk;
  int code = 0;
};

// A connect that found no local port or source address free: a shortage
// of this machine's, which ends as other connections close, not an answer
// of the server's.
inline bool OutOfLocalPorts(const IoResult& connected) {
  return connected.status == IoStatus::kFailed && connected.code == kWsaEAddrNotAvail;
}

// Opens the transports of a run's clients: connects, and wraps the
// connection in TLS when asked, leaving the handshake to the caller.
class TransportFactory {
 public:
  virtual ~TransportFactory() = default;
  virtual ConnectResult Open(const TransportTarget& target) = 0;
  // SMTP's STARTTLS: wraps an open plain connection in a TLS session, the
  // handshake left to the caller. False, leaving it as it was, when this
  // factory cannot.
  virtual bool StartTls(std::unique_ptr<Transport>& transport, const TransportTarget& target) {
    (void)transport;
    (void)target;
    return false;
  }
};

}  // namespace brennick

#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "net/cancel_signal.h"
#include "net/clock.h"
#include "net/transport.h"
#include "tls/tls_library.h"
#include "tls/tls_saved_session.h"

namespace brennick {

// On the clock of the waits the deadline bounds.
using TLSDeadline = Clock::TimePoint;
TLSDeadline MakeDeadline(const Clock& clock, std::uint32_t ms);
bool DeadlinePassed(const Clock& clock, TLSDeadline deadline);

// What a command line may ask of the TLS client. The defaults are the
// window's client: no certificate verified, for test servers with
// certificates of their own, and a server name sent only for a host given
// by name.
struct TLSClientOptions {
  // The server's chain against `ca_file` (empty: the system's store), and
  // its name: `server_name` when given, else the host name or address.
  bool verify = false;
  std::string ca_file;
  long min_version = 0;     // kTls12Version or kTls13Version; 0: the library's own
  std::string server_name;  // sent in the handshake instead of the host name
  // The protocols offered by ALPN, in its wire form (length-prefixed
  // names); empty: none offered.
  std::string alpn;
};

// The one client context of a process and the session operations over it.
// No certificate is presented.
class TLSContext {
 public:
  // Method selectors: 1 and 2 the version-flexible client method, 3 TLS 1.0
  // only; 0 (SSL 2.0) and anything else select nothing. None also when a CA
  // file holds no certificate.
  static std::unique_ptr<TLSContext> InitTLSContext(const TLSLibrary& library, int selector,
                                                    const TLSClientOptions& options = {});
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;
  ~TLSContext();

  // None (nullptr) when the library gives no session.
  SSL* NewTLSSession();
  // Binds the session to a connected socket; a server given by name (or the
  // options' server name) is named in the handshake.
  void Attach(SSL* session, int fd, const std::string& host_name, const std::string& address = "");
  // Offers the saved session, if any, in the coming handshake.
  void Resume(SSL* session, const TLSSavedSession& saved);
  // True when the finished handshake resumed a session.
  bool Resumed(const SSL* session) const;
  // Keeps what `session` can be resumed with (a TLS 1.3 ticket taken in
  // since the handshake, or a TLS 1.2 session id); else `saved` stays.
  void Save(SSL* session, TLSSavedSession& saved);

  // Each call below waits at most `timeout_ms` in all, however many records
  // it takes, and ends at once when `cancel` is raised. Bytes > 0 with kOk,
  // else 0 with why: kClosed, kTimedOut, kStopped, kReset, kFailed, or
  // kTlsFailed with the library's error class.
  // A refused certificate is kTlsFailed with kTlsCertificateRefused + the
  // verification result.
  // The waits go through `waiter`, and the time-out runs on its clock;
  // none: on the calling thread and the steady clock.
  IoResult TLSConnect(SSL* session, std::int32_t timeout_ms, const CancelSignal* cancel,
                      SocketWaiter* waiter = nullptr);
  IoResult TLSWrite(SSL* session, const void* data, int length, std::int32_t timeout_ms,
                    const CancelSignal* cancel, SocketWaiter* waiter = nullptr);
  IoResult TLSRead(SSL* session, void* buffer, int capacity, std::int32_t timeout_ms,
                   const CancelSignal* cancel, SocketWaiter* waiter = nullptr);
  // kOk once application data can be read; records without any (session
  // tickets) are taken in on the way. kTimedOut or kStopped when none came;
  // any other status is what the stream ended with.
  IoResult TLSWaitForData(SSL* session, std::int32_t timeout_ms, const CancelSignal* cancel,
                          SocketWaiter* waiter = nullptr);
  // The protocol the server chose by ALPN; empty when it chose none.
  std::string SelectedProtocol(const SSL* session) const;
  // One close notify, sent if there is room, never waited for; then freed.
  void FreeTLSSession(SSL* session);
  // The library's words for a verification result.
  std::string VerifyErrorText(long result) const;
  // The library's words for why the last handshake that failed with
  // `error_class` failed ("wrong version number"); empty when it gave none.
  std::string HandshakeFailureText(int error_class) const;

 private:
  TLSContext(const TLSLibrary& library, SSL_CTX* context, TLSClientOptions options);
  // One library call, repeated while it wants the socket, until the deadline.
  template <typename Call>
  IoResult Retry(SSL* session, Call call, std::int32_t timeout_ms, const CancelSignal* cancel,
                 SocketWaiter* waiter);

  const TLSLibrary& lib_;
  SSL_CTX* const context_;
  const TLSClientOptions options_;
  std::mutex tls_lock_;  // session creation and release
  mutable std::mutex failures_lock_;
  std::map<int, std::string> handshake_failures_;
};

}  // namespace brennick

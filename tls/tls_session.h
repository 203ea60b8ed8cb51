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
#include "tls/tls_client_context.h"
#include "tls/tls_library.h"
#include "tls/tls_loop_contexts.h"
#include "tls/tls_saved_session.h"

namespace brennick {

// On the clock of the waits the deadline bounds.
using TLSDeadline = Clock::TimePoint;
TLSDeadline MakeDeadline(const Clock& clock, std::uint32_t ms);
bool DeadlinePassed(const Clock& clock, TLSDeadline deadline);

// The client contexts of a process, one of each event loop and one the
// rest share, and the session operations over them.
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

  // None (nullptr) when the library gives no session. On the context of
  // `loop`, the loop the session's connection waits on; none: the shared one.
  SSL* NewTLSSession(const SocketWaiter* loop = nullptr);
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
  // `loop` as when the session was made.
  void FreeTLSSession(SSL* session, const SocketWaiter* loop = nullptr);
  // The library's words for a verification result.
  std::string VerifyErrorText(long result) const;
  // The library's words for why the last handshake that failed with
  // `error_class` failed ("wrong version number"); empty when it gave none.
  std::string HandshakeFailureText(int error_class) const;

 private:
  TLSContext(const TLSLibrary& library, const SSL_METHOD* method,
             std::unique_ptr<TLSClientContext> shared, TLSClientOptions options);
  TLSClientContext& ContextOf(const SocketWaiter* loop);
  // One library call, repeated while it wants the socket, until the deadline.
  template <typename Call>
  IoResult Retry(SSL* session, Call call, std::int32_t timeout_ms, const CancelSignal* cancel,
                 SocketWaiter* waiter);

  const TLSLibrary& lib_;
  const TLSClientOptions options_;
  const std::unique_ptr<TLSClientContext> shared_;
  TLSLoopContexts loops_;
  mutable std::mutex failures_lock_;
  std::map<int, std::string> handshake_failures_;
};

}  // namespace brennick

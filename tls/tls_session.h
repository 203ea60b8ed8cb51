#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/cancel_signal.h"
#include "net/transport.h"
#include "tls/tls_library.h"

namespace brennick {

using TLSDeadline = std::chrono::steady_clock::time_point;
TLSDeadline MakeDeadline(std::uint32_t ms);
bool DeadlinePassed(TLSDeadline deadline);

// The one client context of a process and the session operations over it.
// No certificate is presented and none is verified: the tool is pointed at
// test servers with certificates of their own and sends no credentials.
class TLSContext {
 public:
  // Method selectors: 1 and 2 the version-flexible client method, 3 TLS 1.0
  // only; 0 (SSL 2.0) and anything else select nothing.
  static std::unique_ptr<TLSContext> InitTLSContext(const TLSLibrary& library, int selector);
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;
  ~TLSContext();

  // None (nullptr) when the library gives no session.
  SSL* NewTLSSession();
  // Binds the session to a connected socket; a server given by name is
  // named in the handshake.
  void Attach(SSL* session, int fd, const std::string& server_name);

  // Each call below waits at most `timeout_ms` in all, however many records
  // it takes, and ends at once when `cancel` is raised. Bytes > 0 with kOk,
  // else 0 with why: kClosed, kTimedOut, kStopped, kReset, kFailed, or
  // kTlsFailed with the library's error class.
  // The waits go through `waiter`; none: on the calling thread.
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
  // One close notify, sent if there is room, never waited for; then freed.
  void FreeTLSSession(SSL* session);

 private:
  TLSContext(const TLSLibrary& library, SSL_CTX* context);
  // One library call, repeated while it wants the socket, until the deadline.
  template <typename Call>
  IoResult Retry(SSL* session, Call call, std::int32_t timeout_ms, const CancelSignal* cancel,
                 SocketWaiter* waiter);

  const TLSLibrary& lib_;
  SSL_CTX* const context_;
  std::mutex tls_lock_;  // session creation and release
};

}  // namespace brennick

#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net/cancel_signal.h"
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
  static std::unique_ptr<TLSContext> InitTLSContext(const TLSLibrary& library, int selector,
                                                    std::int32_t deadline_ms = 300000);
  TLSContext(const TLSContext&) = delete;
  TLSContext& operator=(const TLSContext&) = delete;
  ~TLSContext();

  // None (nullptr) when the library gives no session.
  SSL* NewTLSSession();
  // Binds the session to a connected socket; a server given by name is
  // named in the handshake.
  void Attach(SSL* session, int fd, const std::string& server_name);
  // > 0 when the handshake succeeded.
  int TLSConnect(SSL* session, const CancelSignal* cancel);
  int TLSWrite(SSL* session, const void* data, int length, const CancelSignal* cancel);
  int TLSRead(SSL* session, void* buffer, int capacity, const CancelSignal* cancel);
  bool TLSWaitForData(SSL* session, std::int32_t timeout_ms, const CancelSignal* cancel);
  // Back to blocking, one close notify without waiting for the peer's, freed.
  void FreeTLSSession(SSL* session);

 private:
  TLSContext(const TLSLibrary& library, SSL_CTX* context, std::int32_t deadline_ms);
  // One library call, repeated while it wants the socket, until the deadline.
  template <typename Call>
  int Retry(SSL* session, Call call, const CancelSignal* cancel);

  const TLSLibrary& lib_;
  SSL_CTX* const context_;
  const std::int32_t deadline_ms_;
  std::mutex tls_lock_;  // session creation and release
};

}  // namespace brennick

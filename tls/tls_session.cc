#include "tls/tls_session.h"

#include <fcntl.h>
#include <poll.h>

#include "net/win_socket_stream.h"

namespace brennick {
namespace {

// A handshake or transfer step that wants the socket waits at most this long
// before trying again.
constexpr std::int32_t kStepWaitMs = 10000;
constexpr char kGroups[] = "X25519:P-256:P-384:P-521";

void SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

}  // namespace

TLSDeadline MakeDeadline(std::uint32_t ms) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

bool DeadlinePassed(TLSDeadline deadline) { return std::chrono::steady_clock::now() >= deadline; }

std::unique_ptr<TLSContext> TLSContext::InitTLSContext(const TLSLibrary& library, int selector,
                                                       std::int32_t deadline_ms) {
  if (!library.TLSLoaded()) return nullptr;
  library.OPENSSL_init_ssl(0, nullptr);
  const SSL_METHOD* method = nullptr;
  if (selector == 1 || selector == 2) method = library.TLS_client_method();
  if (selector == 3) method = library.TLSv1_client_method();
  if (method == nullptr) return nullptr;
  SSL_CTX* context = library.SSL_CTX_new(method);
  if (context == nullptr) return nullptr;
  // No session cache: every connection makes a full handshake.
  library.SSL_CTX_ctrl(context, kSslCtrlSetSessionCacheMode, kSslSessionCacheOff, nullptr);
  // The fastest key exchange first: a system default led by P-384 costs
  // several times more client CPU per handshake.
  library.SSL_CTX_ctrl(context, kSslCtrlSetGroupsList, 0, const_cast<char*>(kGroups));
  return std::unique_ptr<TLSContext>(new TLSContext(library, context, deadline_ms));
}

TLSContext::TLSContext(const TLSLibrary& library, SSL_CTX* context, std::int32_t deadline_ms)
    : lib_(library), context_(context), deadline_ms_(deadline_ms) {}

TLSContext::~TLSContext() { lib_.SSL_CTX_free(context_); }

SSL* TLSContext::NewTLSSession() {
  std::lock_guard lock(tls_lock_);
  lib_.ERR_clear_error();
  return lib_.SSL_new(context_);
}

void TLSContext::Attach(SSL* session, int fd, const std::string& server_name) {
  lib_.SSL_set_fd(session, fd);
  if (!server_name.empty()) {
    lib_.SSL_ctrl(session, kSslCtrlSetTlsextHostname, kTlsextNametypeHostName,
                  const_cast<char*>(server_name.c_str()));
  }
}

template <typename Call>
int TLSContext::Retry(SSL* session, Call call, const CancelSignal* cancel) {
  const int fd = lib_.SSL_get_fd(session);
  const TLSDeadline deadline = MakeDeadline(static_cast<std::uint32_t>(deadline_ms_));
  int result = 0;
  while (!DeadlinePassed(deadline)) {
    lib_.ERR_clear_error();
    result = call();
    if (result > 0) return result;
    const int error = lib_.SSL_get_error(session, result);
    if (error != kSslErrorWantRead && error != kSslErrorWantWrite) return 0;
    // Wait for what the step asks for: a step that wants to write needs room.
    const short events = error == kSslErrorWantWrite ? POLLOUT : POLLIN;
    if (WaitForSocket(fd, events, kStepWaitMs, cancel) == WaitOutcome::kCancelled) return 0;
  }
  return result > 0 ? result : 0;
}

int TLSContext::TLSConnect(SSL* session, const CancelSignal* cancel) {
  // Non-blocking until FreeTLSSession, so no library call can outwait a deadline.
  SetBlocking(lib_.SSL_get_fd(session), false);
  return Retry(
      session, [&] { return lib_.SSL_connect(session); }, cancel);
}

int TLSContext::TLSWrite(SSL* session, const void* data, int length, const CancelSignal* cancel) {
  return Retry(
      session, [&] { return lib_.SSL_write(session, data, length); }, cancel);
}

int TLSContext::TLSRead(SSL* session, void* buffer, int capacity, const CancelSignal* cancel) {
  return Retry(
      session, [&] { return lib_.SSL_read(session, buffer, capacity); }, cancel);
}

bool TLSContext::TLSWaitForData(SSL* session, std::int32_t timeout_ms, const CancelSignal* cancel) {
  if (lib_.SSL_pending(session) > 0) return true;
  return WaitForSocket(lib_.SSL_get_fd(session), POLLIN, timeout_ms, cancel) == WaitOutcome::kReady;
}

void TLSContext::FreeTLSSession(SSL* session) {
  const int fd = lib_.SSL_get_fd(session);
  if (fd >= 0) SetBlocking(fd, true);
  std::lock_guard lock(tls_lock_);
  lib_.ERR_clear_error();
  lib_.SSL_shutdown(session);
  lib_.SSL_free(session);
}

}  // namespace brennick

#include "tls/tls_session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/win_socket_error.h"
#include "net/win_socket_stream.h"

namespace brennick {
namespace {

// Non-blocking, so that no library call can outwait a deadline.
void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// Acknowledges what arrives next at once. A server that writes a TLS record
// and then a small reply (a session ticket, then the greeting) holds the reply
// until the record is acknowledged (Nagle); a delayed acknowledgement would
// cost each such wait about 40 ms. Linux leaves this mode on its own, so it
// is asked for again before every wait for the peer.
void AcknowledgeAtOnce(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
}

// Waits for what a step asks for: a step that wants to write needs room.
IoStatus WaitFor(SocketWaiter* waiter, int fd, short events, std::int32_t timeout_ms,
                 const CancelSignal* cancel) {
  if (events == POLLIN) AcknowledgeAtOnce(fd);
  return WaitStatus(WaitForSocket(waiter, fd, events, timeout_ms, cancel));
}

std::int32_t MsLeft(const Clock& clock, TLSDeadline deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock.Now());
  return static_cast<std::int32_t>(std::max<std::int64_t>(left.count(), 0));
}

// A call that failed for good, as a transport result.
IoResult Failure(int ssl_error, int error) {
  if (ssl_error == kSslErrorZeroReturn) return {0, IoStatus::kClosed};
  if (ssl_error != kSslErrorSyscall) return {0, IoStatus::kTlsFailed, ssl_error};
  if (error == 0) return {0, IoStatus::kClosed};  // the socket ended mid-record
  if (error == ECONNRESET || error == EPIPE) return {0, IoStatus::kReset, kWsaEConnReset};
  return {0, IoStatus::kFailed, WinSockErrorFromErrno(error)};
}

}  // namespace

TLSDeadline MakeDeadline(const Clock& clock, std::uint32_t ms) {
  return clock.Now() + std::chrono::milliseconds(ms);
}

bool DeadlinePassed(const Clock& clock, TLSDeadline deadline) { return clock.Now() >= deadline; }

std::unique_ptr<TLSContext> TLSContext::InitTLSContext(const TLSLibrary& library, int selector,
                                                       const TLSClientOptions& options) {
  if (!library.TLSLoaded()) return nullptr;
  library.OPENSSL_init_ssl(0, nullptr);
  const SSL_METHOD* method = nullptr;
  if (selector == 1 || selector == 2) method = library.TLS_client_method();
  if (selector == 3) method = library.TLSv1_client_method();
  if (method == nullptr) return nullptr;
  std::unique_ptr<TLSClientContext> shared =
      TLSClientContext::Make(library, method, options, /*own_library_context=*/false);
  if (shared == nullptr) return nullptr;
  return std::unique_ptr<TLSContext>(new TLSContext(library, method, std::move(shared), options));
}

TLSContext::TLSContext(const TLSLibrary& library, const SSL_METHOD* method,
                       std::unique_ptr<TLSClientContext> shared, TLSClientOptions options)
    : lib_(library),
      options_(std::move(options)),
      shared_(std::move(shared)),
      loops_([this, method] {
        return TLSClientContext::Make(lib_, method, options_, /*own_library_context=*/true);
      }) {}

TLSContext::~TLSContext() = default;

TLSClientContext& TLSContext::ContextOf(const SocketWaiter* loop) {
  TLSClientContext* own = loop != nullptr ? loops_.ForLoop(loop) : nullptr;
  return own != nullptr ? *own : *shared_;
}

SSL* TLSContext::NewTLSSession(const SocketWaiter* loop) { return ContextOf(loop).NewSession(); }

void TLSContext::Attach(SSL* session, int fd, const std::string& host_name,
                        const std::string& address) {
  lib_.SSL_set_fd(session, fd);
  const std::string& server_name = options_.server_name.empty() ? host_name : options_.server_name;
  if (!server_name.empty()) {
    lib_.SSL_ctrl(session, kSslCtrlSetTlsextHostname, kTlsextNametypeHostName,
                  const_cast<char*>(server_name.c_str()));
  }
  // An address is checked as an address.
  if (options_.verify) {
    lib_.SSL_set1_host(session, (server_name.empty() ? address : server_name).c_str());
  }
}

void TLSContext::Resume(SSL* session, const TLSSavedSession& saved) {
  if (saved.Get() != nullptr) lib_.SSL_set_session(session, saved.Get());
}

bool TLSContext::Resumed(const SSL* session) const { return lib_.SSL_session_reused(session) == 1; }

void TLSContext::Save(SSL* session, TLSSavedSession& saved) {
  SSL_SESSION* got = lib_.SSL_get1_session(session);
  if (got == nullptr) return;
  if (lib_.SSL_SESSION_is_resumable(got) != 1) {
    lib_.SSL_SESSION_free(got);
    return;
  }
  saved.Replace(&lib_, got);
}

template <typename Call>
IoResult TLSContext::Retry(SSL* session, Call call, std::int32_t timeout_ms,
                           const CancelSignal* cancel, SocketWaiter* waiter) {
  const int fd = lib_.SSL_get_fd(session);
  const Clock& clock = WaitClockOf(waiter);
  const TLSDeadline deadline =
      MakeDeadline(clock, static_cast<std::uint32_t>(std::max(timeout_ms, 0)));
  for (;;) {
    lib_.ERR_clear_error();
    errno = 0;
    const int result = call();
    const int call_errno = errno;
    if (result > 0) return {result};
    const int error = lib_.SSL_get_error(session, result);
    if (error != kSslErrorWantRead && error != kSslErrorWantWrite) {
      return Failure(error, call_errno);
    }
    // Checked before each wait: a peer that trickles bytes cannot stretch the call.
    if (DeadlinePassed(clock, deadline)) return {0, IoStatus::kTimedOut};
    const short events = error == kSslErrorWantWrite ? POLLOUT : POLLIN;
    const IoStatus waited = WaitFor(waiter, fd, events, MsLeft(clock, deadline), cancel);
    if (waited != IoStatus::kOk) return {0, waited};
  }
}

IoResult TLSContext::TLSConnect(SSL* session, std::int32_t timeout_ms, const CancelSignal* cancel,
                                SocketWaiter* waiter) {
  SetNonBlocking(lib_.SSL_get_fd(session));
  const IoResult connected = Retry(
      session, [&] { return lib_.SSL_connect(session); }, timeout_ms, cancel, waiter);
  if (options_.verify && connected.status == IoStatus::kTlsFailed) {
    const long verified = lib_.SSL_get_verify_result(session);
    if (verified != kX509VerifyOk) {
      return {0, IoStatus::kTlsFailed, kTlsCertificateRefused + static_cast<int>(verified)};
    }
  }
  if (connected.status == IoStatus::kTlsFailed) {
    // This thread's queue still holds what the failed call left: the first
    // entry is the cause.
    const unsigned long error = lib_.ERR_peek_error();
    const char* reason = error != 0 ? lib_.ERR_reason_error_string(error) : nullptr;
    std::lock_guard lock(failures_lock_);
    handshake_failures_[connected.code] = reason != nullptr ? reason : "";
  }
  return connected;
}

IoResult TLSContext::TLSWrite(SSL* session, const void* data, int length, std::int32_t timeout_ms,
                              const CancelSignal* cancel, SocketWaiter* waiter) {
  return Retry(
      session, [&] { return lib_.SSL_write(session, data, length); }, timeout_ms, cancel, waiter);
}

IoResult TLSContext::TLSRead(SSL* session, void* buffer, int capacity, std::int32_t timeout_ms,
                             const CancelSignal* cancel, SocketWaiter* waiter) {
  return Retry(
      session, [&] { return lib_.SSL_read(session, buffer, capacity); }, timeout_ms, cancel,
      waiter);
}

IoResult TLSContext::TLSWaitForData(SSL* session, std::int32_t timeout_ms,
                                    const CancelSignal* cancel, SocketWaiter* waiter) {
  if (lib_.SSL_pending(session) > 0) return {};
  const Clock& clock = WaitClockOf(waiter);
  const TLSDeadline deadline =
      MakeDeadline(clock, static_cast<std::uint32_t>(std::max(timeout_ms, 0)));
  const IoStatus waited = WaitFor(waiter, lib_.SSL_get_fd(session), POLLIN, timeout_ms, cancel);
  if (waited != IoStatus::kOk) return {0, waited};
  // A readable socket may hold only records without application data; a
  // peek takes them in and goes on waiting, within the same time-out.
  char probe = 0;
  const IoResult peeked = Retry(
      session, [&] { return lib_.SSL_peek(session, &probe, 1); }, MsLeft(clock, deadline), cancel,
      waiter);
  if (peeked.bytes > 0) return {};
  return peeked;
}

std::string TLSContext::VerifyErrorText(long result) const {
  const char* text = lib_.X509_verify_cert_error_string(result);
  return text != nullptr ? text : "";
}

std::string TLSContext::HandshakeFailureText(int error_class) const {
  std::lock_guard lock(failures_lock_);
  const auto found = handshake_failures_.find(error_class);
  return found != handshake_failures_.end() ? found->second : std::string();
}

std::string TLSContext::SelectedProtocol(const SSL* session) const {
  const unsigned char* name = nullptr;
  unsigned length = 0;
  lib_.SSL_get0_alpn_selected(session, &name, &length);
  return name != nullptr ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

void TLSContext::FreeTLSSession(SSL* session, const SocketWaiter* loop) {
  ContextOf(loop).FreeSession(session);
}

}  // namespace brennick

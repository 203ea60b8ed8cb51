#include "net/win_socket_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace brennick {
namespace {

using Clock = std::chrono::steady_clock;

constexpr short kFailureEvents = POLLERR | POLLHUP | POLLNVAL;

}  // namespace

WaitOutcome WaitForSocket(int fd, short events, std::int32_t timeout_ms,
                          const CancelSignal* cancel) {
  if (fd < 0) return WaitOutcome::kFailed;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->Fd() : -1, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kFailed;
    }
    if (fds[1].revents != 0) return WaitOutcome::kCancelled;
    if (fds[0].revents & (events | kFailureEvents)) return WaitOutcome::kReady;
    if (ready == 0) return WaitOutcome::kTimedOut;
  }
}

TWinSocketStream::TWinSocketStream(TCustomWinSocket& socket, std::int32_t timeout_ms,
                                   const CancelSignal* cancel)
    : owner_(socket), timeout_ms_(timeout_ms), cancel_(cancel) {
  if (socket.EventMask() != 0) throw ESocketError("Socket must be in blocking mode");
}

bool TWinSocketStream::WaitReadable(std::int32_t timeout_ms) const {
  return WaitForSocket(owner_.OsSocket(), POLLIN, timeout_ms, cancel_) == WaitOutcome::kReady;
}

std::int32_t TWinSocketStream::ReadSome(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  SocketLockGuard lock(owner_);
  const int fd = owner_.OsSocket();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    // Try first: after WaitReadable the data is normally there already.
    const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::int32_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    if (WaitForSocket(fd, POLLIN, static_cast<std::int32_t>(left.count()), cancel_) !=
        WaitOutcome::kReady) {
      return 0;
    }
  }
}

std::int32_t TWinSocketStream::WriteSome(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  SocketLockGuard lock(owner_);
  const int fd = owner_.OsSocket();
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    const ssize_t n = ::send(fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) return static_cast<std::int32_t>(n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    if (WaitForSocket(fd, POLLOUT, static_cast<std::int32_t>(left.count()), cancel_) !=
        WaitOutcome::kReady) {
      return 0;
    }
  }
}

}  // namespace brennick

#include "net/win_socket_stream.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "net/win_socket_error.h"

namespace brennick {
namespace {

constexpr short kFailureEvents = POLLERR | POLLHUP | POLLNVAL;

// A refused transfer: a peer that reset (or was reset before a write) apart.
IoResult TransferFailure(int error) {
  if (error == ECONNRESET || error == EPIPE) return {0, IoStatus::kReset, kWsaEConnReset};
  return {0, IoStatus::kFailed, WinSockErrorFromErrno(error)};
}

}  // namespace

IoStatus WaitStatus(WaitOutcome outcome) {
  switch (outcome) {
    case WaitOutcome::kReady:
      return IoStatus::kOk;
    case WaitOutcome::kTimedOut:
      return IoStatus::kTimedOut;
    case WaitOutcome::kCancelled:
      return IoStatus::kStopped;
    case WaitOutcome::kFailed:
      break;
  }
  return IoStatus::kFailed;
}

WaitOutcome WaitForSocket(int fd, short events, std::int32_t timeout_ms, const CancelSignal* cancel,
                          short* revents) {
  if (fd < 0) return WaitOutcome::kFailed;
  // poll counts real time: so does the time-out left after an interruption.
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  pollfd fds[2] = {{fd, events, 0}, {cancel != nullptr ? cancel->Fd() : -1, POLLIN, 0}};
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
    const int wait_ms = left.count() < 0 ? 0 : static_cast<int>(left.count());
    const int ready = ::poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return WaitOutcome::kFailed;
    }
    if (fds[1].revents != 0) return WaitOutcome::kCancelled;
    if (revents != nullptr) *revents = fds[0].revents;
    if (fds[0].revents & (events | kFailureEvents)) return WaitOutcome::kReady;
    if (ready == 0) return WaitOutcome::kTimedOut;
  }
}

TWinSocketStream::TWinSocketStream(TCustomWinSocket& socket, std::int32_t timeout_ms,
                                   const CancelSignal* cancel)
    : owner_(socket), timeout_ms_(timeout_ms), cancel_(cancel) {
  if (socket.EventMask() != 0) throw ESocketError("Socket must be in blocking mode");
}

IoStatus TWinSocketStream::WaitReadable(std::int32_t timeout_ms) const {
  return WaitStatus(WaitForSocket(owner_.Waiter, owner_.OsSocket(), POLLIN, timeout_ms, cancel_));
}

IoResult TWinSocketStream::ReadSome(void* buffer, std::int32_t count) {
  if (count <= 0) return {};
  SocketLockGuard lock(owner_);
  const int fd = owner_.OsSocket();
  const Clock& clock = WaitClockOf(owner_.Waiter);
  // Set at the first wait: a read that needs none reads no clock.
  std::optional<Clock::TimePoint> deadline;
  for (;;) {
    // Try first: after WaitReadable the data is normally there already.
    const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
    if (n > 0) return {static_cast<std::int32_t>(n)};
    if (n == 0) return {0, IoStatus::kClosed};
    if (errno != EAGAIN && errno != EINTR) return TransferFailure(errno);
    const Clock::TimePoint now = clock.Now();
    if (!deadline) deadline = now + std::chrono::milliseconds(timeout_ms_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
    if (left.count() <= 0) return {0, IoStatus::kTimedOut};
    const IoStatus waited = WaitStatus(
        WaitForSocket(owner_.Waiter, fd, POLLIN, static_cast<std::int32_t>(left.count()), cancel_));
    if (waited != IoStatus::kOk) return {0, waited};
  }
}

IoResult TWinSocketStream::ReadNow(void* buffer, std::int32_t count) {
  if (count <= 0) return {};
  SocketLockGuard lock(owner_);
  ssize_t n = 0;
  do {
    n = ::recv(owner_.OsSocket(), buffer, static_cast<size_t>(count), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return {static_cast<std::int32_t>(n)};
  if (n == 0) return {0, IoStatus::kClosed};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, IoStatus::kTimedOut};
  return TransferFailure(errno);
}

IoResult TWinSocketStream::WriteSome(const void* buffer, std::int32_t count) {
  return Send(count, [buffer, count](int fd) {
    return ::send(fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT | MSG_NOSIGNAL);
  });
}

IoResult TWinSocketStream::SendFileSome(int file, std::int64_t* offset, std::int32_t count) {
  return Send(count, [file, offset, count](int fd) {
    off_t at = static_cast<off_t>(*offset);
    // The socket does not block: a full send buffer gives EAGAIN, as for send.
    const ssize_t n = ::sendfile(fd, file, &at, static_cast<size_t>(count));
    *offset = at;
    return n;
  });
}

template <typename Move>
IoResult TWinSocketStream::Send(std::int32_t count, Move move) {
  if (count <= 0) return {};
  SocketLockGuard lock(owner_);
  const int fd = owner_.OsSocket();
  const Clock& clock = WaitClockOf(owner_.Waiter);
  std::optional<Clock::TimePoint> deadline;  // as for a read
  for (;;) {
    const ssize_t n = move(fd);
    if (n > 0) return {static_cast<std::int32_t>(n)};
    if (n == 0) return {};  // a file's end; a send of count > 0 never gives 0
    if (errno != EAGAIN && errno != EINTR) return TransferFailure(errno);
    const Clock::TimePoint now = clock.Now();
    if (!deadline) deadline = now + std::chrono::milliseconds(timeout_ms_);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now);
    if (left.count() <= 0) return {0, IoStatus::kTimedOut};
    const IoStatus waited = WaitStatus(WaitForSocket(
        owner_.Waiter, fd, POLLOUT, static_cast<std::int32_t>(left.count()), cancel_));
    if (waited != IoStatus::kOk) return {0, waited};
  }
}

}  // namespace brennick

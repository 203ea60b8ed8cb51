#pragma once

#include <cstdint>

#include "net/cancel_signal.h"
#include "net/custom_win_socket.h"

namespace brennick {

enum class WaitOutcome { kReady, kTimedOut, kCancelled, kFailed };

// Waits until fd is ready for `events` (poll flags), for at most timeout_ms,
// or until `cancel` is raised. Works for any descriptor number.
WaitOutcome WaitForSocket(int fd, short events, std::int32_t timeout_ms,
                          const CancelSignal* cancel);

// Blocking reads and writes over a socket object, each bounded by a time-out.
// Holds no handle of its own: every call uses the socket's handle of the moment.
class TWinSocketStream {
 public:
  // Throws ESocketError unless the socket is in blocking mode.
  TWinSocketStream(TCustomWinSocket& socket, std::int32_t timeout_ms,
                   const CancelSignal* cancel = nullptr);

  bool WaitReadable(std::int32_t timeout_ms) const;
  // Bytes moved, 0 on failure, time-out, cancellation or closure.
  std::int32_t ReadSome(void* buffer, std::int32_t count);
  std::int32_t WriteSome(const void* buffer, std::int32_t count);
  std::int64_t Seek(std::int64_t, int) { return 0; }

  std::int32_t TimeoutMs() const { return timeout_ms_; }

 private:
  TCustomWinSocket& owner_;
  std::int32_t timeout_ms_;
  const CancelSignal* cancel_;
};

}  // namespace brennick

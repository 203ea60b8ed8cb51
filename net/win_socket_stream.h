#pragma once

#include <cstdint>

#include "net/cancel_signal.h"
#include "net/custom_win_socket.h"
#include "net/socket_waiter.h"
#include "net/transport.h"

namespace brennick {

// A wait's outcome, as a transport status: kOk, kTimedOut, kStopped or kFailed.
IoStatus WaitStatus(WaitOutcome outcome);

// Blocking reads and writes over a socket object, each bounded by a time-out.
// Holds no handle of its own: every call uses the socket's handle and waiter
// of the moment.
class TWinSocketStream {
 public:
  // Throws ESocketError unless the socket is in blocking mode.
  TWinSocketStream(TCustomWinSocket& socket, std::int32_t timeout_ms,
                   const CancelSignal* cancel = nullptr);

  // kOk once data, the end of the stream or a failure can be read.
  IoStatus WaitReadable(std::int32_t timeout_ms) const;
  // Bytes moved (> 0), or 0 with why: kClosed at the end of the stream,
  // kTimedOut, kStopped, kReset or kFailed with the WinSock number.
  IoResult ReadSome(void* buffer, std::int32_t count);
  // As ReadSome, but without waiting: 0 with kTimedOut when nothing has come.
  IoResult ReadNow(void* buffer, std::int32_t count);
  IoResult WriteSome(const void* buffer, std::int32_t count);
  // Up to `count` bytes of the regular file `file` from *offset, which moves
  // on; bytes 0 with kOk at the file's end. Otherwise as WriteSome.
  IoResult SendFileSome(int file, std::int64_t* offset, std::int32_t count);

 private:
  // Moves bytes with move(fd) until some went, waiting while the socket is full.
  template <typename Move>
  IoResult Send(std::int32_t count, Move move);

  TCustomWinSocket& owner_;
  std::int32_t timeout_ms_;
  const CancelSignal* cancel_;
};

}  // namespace brennick

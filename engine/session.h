#pragma once

#include <cstddef>
#include <cstdint>

#include "net/clock.h"

namespace brennick {

// One protocol's side of a connection: what it says and what it makes of
// what it hears. It never waits for the server: its connection waits, until
// the session's deadline, and hands it the bytes read. Sessions write
// through their connection, turn TLS on there, and report to their run
// through its SessionHost.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  virtual ~Session() = default;

  // The connection is open, its TLS shaken: the session's first words, if
  // it speaks first.
  virtual void OnConnect() = 0;
  // Puts on the connection what it may carry now: a request for each item
  // waiting, up to MaxConcurrentStreams.
  virtual void SubmitRequest() = 0;
  // Bytes the connection read: in a buffer its loop's other connections
  // read into too, so taken before the session writes or waits.
  virtual void OnRead(const char* data, std::size_t length) = 0;
  // The connection may be written: the session sends what it has due.
  virtual void OnWrite() = 0;
  // The connection ended under the session (closed, reset, failed, or its
  // wait given up on): what it carried ends as it stands, or goes out again
  // on a new connection the session opens.
  virtual void Terminate() = 0;
  // Items the connection carries at once.
  virtual std::size_t MaxConcurrentStreams() const = 0;

  // When the connection's wait for bytes runs out; the greatest time point
  // when the session waits for nothing, which ends its connection.
  virtual Clock::TimePoint Deadline() const = 0;
  // The wait ran out at the deadline: true when the session goes on, false
  // when the connection is given up on (then Terminate follows).
  virtual bool OnDeadline() { return false; }
  // Bytes one read may take.
  virtual std::int32_t ReadBytes() const = 0;
  // True when the connection may go on on another event loop between
  // reads, as a saturated loop asks: the session carries item after item
  // and keeps nothing of its loop's.
  virtual bool MayMove() const { return false; }
};

}  // namespace brennick

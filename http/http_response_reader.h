#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/chunked_body.h"

namespace brennick {

// Finds where one HTTP response ends as its bytes arrive, keeping only the
// header block (bounded). A one-shot reader (HTTP/1.0) takes every byte
// and knows a body by its Content-Length or the connection's end; a
// persistent one (HTTP/1.1, RFC 9112 6.3) takes only the response's own
// bytes and also reads chunked bodies, bodiless statuses and interim ones.
class ResponseReader {
 public:
  enum class State : std::uint8_t {
    kHeader,    // the header block is still coming
    kBody,      // the body is still coming
    kComplete,  // the whole response is here
    kCut,       // the connection ended before the response did
    kBroken,    // the bytes are no response this reader can follow
    kTooLong,   // the header block went past kHeaderLimit
    kNotHttp,   // the first bytes cannot begin a status line
  };

  // `headers_only`: the request was a HEAD, whose reply has no body.
  // `checks_start`: first bytes that cannot begin "HTTP/" end the response
  // as kNotHttp; otherwise they are its bytes all the same.
  ResponseReader(bool persistent, bool headers_only, bool checks_start = false)
      : persistent_(persistent), headers_only_(headers_only), checks_start_(checks_start) {}

  // Takes bytes that follow those taken before; returns how many belong to
  // this response. A one-shot reader takes them all.
  std::size_t Take(std::string_view bytes);
  // The connection ended: in order, a body read to its end is complete;
  // else, or with more due, the response was cut.
  void ConnectionEnded(bool in_order);

  State state() const { return state_; }
  bool Ended() const { return state_ != State::kHeader && state_ != State::kBody; }
  // The final response's header block has been read, or given up on.
  bool HeaderDone() const { return header_done_; }
  // The final response's status; -1 without a valid status line.
  int status() const { return status_; }
  // For kNotHttp: the start of what came instead, up to its first line end.
  const std::string& Instead() const { return instead_; }
  // Complete, framed by itself, and the server keeps the connection.
  bool Reusable() const { return state_ == State::kComplete && framed_ && keeps_; }

  // A header block at least this long without its blank line is given up
  // on: a persistent reader ends, a one-shot one reads on as body. Servers
  // cap theirs at 8 to 16 KiB, well below, and its lines are no more than
  // its bytes.
  static constexpr std::size_t kHeaderLimit = 65536;

 private:
  enum class Framing : std::uint8_t { kNone, kLength, kChunked, kToEnd };

  // False once the bytes so far cannot begin a status line.
  bool MayBeginStatusLine(std::string_view bytes);
  std::size_t TakeHeader(std::string_view bytes);
  std::size_t TakeBody(std::string_view bytes);
  // The header block is whole: decides the body's framing.
  void HeaderEnded(std::string_view block);

  bool persistent_;
  bool headers_only_;
  bool checks_start_;
  // How much of "HTTP/" the first bytes matched.
  std::size_t matched_ = 0;
  // The first bytes, until they matched; for kNotHttp, its first line.
  std::string instead_;
  State state_ = State::kHeader;
  std::string header_;
  int status_ = -1;
  Framing framing_ = Framing::kToEnd;
  std::int64_t length_ = 0;  // the Content-Length, for kLength
  std::int64_t body_ = 0;    // body bytes so far
  ChunkedBody chunked_;
  bool header_done_ = false;
  bool framed_ = false;
  bool keeps_ = false;
};

}  // namespace brennick

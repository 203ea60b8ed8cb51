#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/scripted_server.h"

// The server's side of HTTP/2 (RFC 9113) for scripted servers: frames as
// they go on the wire, and the client's frames read back one by one.
namespace brennick::testing::http2 {

// One frame as it goes on the wire (RFC 9113, section 4.1).
std::string Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload);

inline std::string Word(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

inline std::string Setting(std::uint16_t id, std::uint32_t value) {
  return std::string{static_cast<char>(id >> 8), static_cast<char>(id)} + Word(value);
}

inline constexpr std::uint8_t kData = 0x0, kHeaders = 0x1, kRstStream = 0x3, kSettings = 0x4,
                              kPushPromise = 0x5, kPing = 0x6, kGoAway = 0x7;
inline constexpr std::uint8_t kEndStream = 0x1, kAck = 0x1, kEndHeaders = 0x4;
inline constexpr std::uint16_t kHeaderTable = 0x1, kMaxConcurrentStreams = 0x3,
                               kInitialWindow = 0x4;
// Error codes (section 7).
inline constexpr std::uint32_t kProtocolError = 0x1, kInternalError = 0x2, kFrameSizeError = 0x6,
                               kRefusedStream = 0x7, kCancel = 0x8;
// HPACK's static table: ":status: 200" and ":status: 404".
inline const std::string kStatus200 = "\x88";
inline const std::string kStatus404 = "\x8d";
inline const std::string kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// The tail of the client's request on `stream`: a GET's HEADERS frame
// type, END_STREAM and END_HEADERS, and the stream.
inline std::string RequestOn(std::uint32_t stream) {
  return std::string("\x01\x05", 2) + Word(stream);
}

// A response of 200 and a short body on `stream`.
inline std::string OkOn(std::uint32_t stream) {
  return Frame(kHeaders, kEndHeaders, stream, kStatus200) +
         Frame(kData, kEndStream, stream, "hello");
}

struct ClientFrame {
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream = 0;
  std::string payload;
};

// The client's frames in order, from just past its preface, which the
// peer has read already.
class FrameReader {
 public:
  explicit FrameReader(Peer& peer);
  // The next whole frame; none when the client closed or `deadline` passed first.
  std::optional<ClientFrame> Next(std::chrono::steady_clock::time_point deadline);

 private:
  Peer& peer_;
  std::size_t at_;
};

}  // namespace brennick::testing::http2

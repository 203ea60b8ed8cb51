/*
 * Builds HTTP/2 frames for a scripted server and cuts the client's byte stream back into frames.
 * The reader keeps only an offset into the peer's received bytes, which it moves past each whole
 * frame, so a partial frame stays put until more bytes arrive.
 */
#include "tests/support/http2_frames.h"

namespace brennick::testing::http2 {

std::string Frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  const std::string& payload) {
  const auto length = static_cast<std::uint32_t>(payload.size());
  // The length field has 24 bits, so a payload must stay below 16 MiB; 5 bytes give 00 00 05.
  std::string frame{static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                    static_cast<char>(length),       static_cast<char>(type),
                    static_cast<char>(flags),        static_cast<char>(stream >> 24),
                    static_cast<char>(stream >> 16), static_cast<char>(stream >> 8),
                    static_cast<char>(stream)};
  return frame + payload;
}

FrameReader::FrameReader(Peer& peer) : peer_(peer) {
  const std::size_t preface = peer.Received().find(kPreface);
  // Without a preface, reading starts at whatever arrives next.
  at_ = preface == std::string::npos ? peer.Received().size() : preface + kPreface.size();
}

std::optional<ClientFrame> FrameReader::Next(std::chrono::steady_clock::time_point deadline) {
  constexpr std::size_t kHead = 9;
  for (;;) {
    const std::string& bytes = peer_.Received();
    const auto byte = [&](std::size_t i) {
      return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at_ + i]));
    };
    if (bytes.size() - at_ >= kHead) {
      const std::uint32_t length = byte(0) << 16 | byte(1) << 8 | byte(2);
      if (bytes.size() - at_ >= kHead + length) {
        ClientFrame frame;
        frame.type = static_cast<std::uint8_t>(byte(3));
        frame.flags = static_cast<std::uint8_t>(byte(4));
        // The top bit is reserved and not part of the stream number.
        frame.stream = (byte(5) << 24 | byte(6) << 16 | byte(7) << 8 | byte(8)) & 0x7fffffffU;
        frame.payload = bytes.substr(at_ + kHead, length);
        at_ += kHead + length;
        return frame;
      }
    }
    // Rounded up, so that a last fraction of a millisecond still waits instead of counting as
    // zero.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (!peer_.ReadMore(left) && peer_.Closed()) return std::nullopt;
  }
}

}  // namespace brennick::testing::http2

#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace brennick {

// Reads a body in the chunked transfer coding (RFC 9112, 7.1) as it
// arrives, keeping nothing of it: chunk sizes, extensions, data, the last
// chunk and the trailer section. Every line is bounded, and a size that
// would not fit, a missing CRLF or a stray byte fails the body for good.
class ChunkedBody {
 public:
  enum class State : std::uint8_t { kMore, kDone, kBroken };

  // Takes bytes that follow those taken before; returns how many belong to
  // the body. Fewer than given only once it is done or broken.
  std::size_t Take(std::string_view bytes);
  State state() const { return state_; }

  // The longest size line (extensions included) and trailer line taken.
  static constexpr std::size_t kLineLimit = 4096;
  // The most trailer bytes, all lines together.
  static constexpr std::size_t kTrailerLimit = 65536;
  // Hex digits of a size beyond leading zeros: below 2^60, never overflows.
  static constexpr int kSizeDigits = 15;

 private:
  enum class Step : std::uint8_t {
    kSize,       // hex digits of the chunk size
    kExtension,  // white space or ";..." up to the line's CR
    kSizeLf,     // the LF after the size line's CR
    kData,       // `left_` bytes of chunk data
    kDataCr,     // the CR after the data
    kDataLf,
    kTrailer,  // a trailer line, or the blank line that ends the body
    kTrailerLf,
  };

  // One byte of a line step; false when it breaks the body.
  bool TakeLineByte(char c);
  void Break() { state_ = State::kBroken; }

  State state_ = State::kMore;
  Step step_ = Step::kSize;
  std::uint64_t left_ = 0;
  int digits_ = 0;  // significant digits of the size so far
  bool any_digit_ = false;
  std::size_t line_length_ = 0;
  std::size_t trailer_bytes_ = 0;
};

}  // namespace brennick

#include "http/chunked_body.h"

#include <algorithm>

namespace brennick {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::size_t ChunkedBody::Take(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size() && state_ == State::kMore) {
    if (step_ == Step::kData) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size() - at));
      at += n;
      left_ -= n;
      if (left_ == 0) step_ = Step::kDataCr;
      continue;
    }
    if (!TakeLineByte(bytes[at])) Break();
    ++at;
  }
  return at;
}

bool ChunkedBody::TakeLineByte(char c) {
  switch (step_) {
    case Step::kSize: {
      if (++line_length_ > kLineLimit) return false;
      const int value = HexValue(c);
      if (value >= 0) {
        // Leading zeros do not count against the digits a size may have.
        if (left_ != 0 || value != 0) ++digits_;
        if (digits_ > kSizeDigits) return false;
        left_ = left_ * 16 + static_cast<std::uint64_t>(value);
        any_digit_ = true;
        return true;
      }
      if (!any_digit_) return false;
      if (c == '\r') {
        step_ = Step::kSizeLf;
        return true;
      }
      step_ = Step::kExtension;
      return c == ';' || c == ' ' || c == '\t';
    }
    case Step::kExtension:
      if (++line_length_ > kLineLimit || c == '\n') return false;
      if (c == '\r') step_ = Step::kSizeLf;
      return true;
    case Step::kSizeLf:
      if (c != '\n') return false;
      line_length_ = 0;
      digits_ = 0;
      any_digit_ = false;
      step_ = left_ == 0 ? Step::kTrailer : Step::kData;
      return true;
    case Step::kData:
      return false;  // taken in bulk by Take
    case Step::kDataCr:
      step_ = Step::kDataLf;
      return c == '\r';
    case Step::kDataLf:
      step_ = Step::kSize;
      return c == '\n';
    case Step::kTrailer:
      if (++trailer_bytes_ > kTrailerLimit || c == '\n') return false;
      if (c == '\r') {
        step_ = Step::kTrailerLf;
        return true;
      }
      return ++line_length_ <= kLineLimit;
    case Step::kTrailerLf:
      if (++trailer_bytes_ > kTrailerLimit || c != '\n') return false;
      if (line_length_ == 0) {
        state_ = State::kDone;
        return true;
      }
      line_length_ = 0;
      step_ = Step::kTrailer;
      return true;
  }
  return false;
}

}  // namespace brennick

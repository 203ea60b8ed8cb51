#include "http/http_response_reader.h"

#include <algorithm>

#include "http/http_response.h"

namespace brennick {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kStatusStart = "HTTP/";
// Enough of what came instead of a status line to tell what answered.
constexpr std::size_t kInsteadBytes = 64;

// The last coding of a Transfer-Encoding list.
std::string_view LastCoding(std::string_view value) {
  const std::size_t comma = value.rfind(',');
  if (comma != std::string_view::npos) value.remove_prefix(comma + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  return value;
}

bool IsChunked(std::string_view coding) {
  constexpr std::string_view kChunked = "chunked";
  return coding.size() == kChunked.size() &&
         std::equal(coding.begin(), coding.end(), kChunked.begin(),
                    [](char c, char k) { return (c | 0x20) == k; });
}

}  // namespace

std::size_t ResponseReader::Take(std::string_view bytes) {
  std::size_t used = 0;
  while (used < bytes.size() && !Ended()) {
    const std::string_view rest = bytes.substr(used);
    used += state_ == State::kHeader ? TakeHeader(rest) : TakeBody(rest);
  }
  return persistent_ ? used : bytes.size();
}

bool ResponseReader::MayBeginStatusLine(std::string_view bytes) {
  instead_.append(bytes.substr(0, kInsteadBytes - std::min(kInsteadBytes, instead_.size())));
  for (const char c : bytes) {
    if (matched_ == kStatusStart.size()) break;
    // Line ends a server left before its response are no answer yet.
    if (matched_ == 0 && (c == '\r' || c == '\n')) continue;
    if (c != kStatusStart[matched_]) {
      // What came instead: its first line, without its end.
      instead_.erase(0, std::min(instead_.find_first_not_of("\r\n"), instead_.size()));
      instead_.resize(std::min(instead_.find_first_of("\r\n"), instead_.size()));
      state_ = State::kNotHttp;
      return false;
    }
    ++matched_;
  }
  if (matched_ == kStatusStart.size()) instead_.clear();
  return true;
}

std::size_t ResponseReader::TakeHeader(std::string_view bytes) {
  if (checks_start_ && matched_ < kStatusStart.size() && !MayBeginStatusLine(bytes)) {
    return bytes.size();
  }
  if (header_.empty()) {
    // Mostly the whole block comes in one read: it is read where it lies.
    const std::size_t end = bytes.find(kHeaderEnd);
    if (end != std::string_view::npos) {
      const std::size_t block = end + kHeaderEnd.size();
      HeaderEnded(bytes.substr(0, block));
      return block;
    }
  }
  const std::size_t old = header_.size();
  header_.append(bytes);
  const std::size_t end = header_.find(kHeaderEnd, old < 3 ? 0 : old - 3);
  if (end == std::string::npos) {
    if (header_.size() < kHeaderLimit) return bytes.size();
    if (persistent_) {
      state_ = State::kTooLong;
      header_.clear();
      return bytes.size();
    }
    // Too long to be a header block: what follows is body, to the end.
    status_ = StatusCode(header_);
    header_done_ = true;
    framing_ = Framing::kToEnd;
    state_ = State::kBody;
    header_.clear();
    return bytes.size();
  }
  // The block ends within these bytes; what follows it is taken on its own.
  const std::size_t block = end + kHeaderEnd.size();
  const std::size_t tail = header_.size() - block;
  HeaderEnded(std::string_view(header_).substr(0, block));
  header_.clear();
  return bytes.size() - tail;
}

void ResponseReader::HeaderEnded(std::string_view block) {
  status_ = StatusCode(block);
  const std::optional<std::int64_t> length = ContentLength(block);
  const bool interim = status_ >= 100 && status_ < 200;
  // An interim response (100 Continue) is followed by the final one.
  if (persistent_ && interim && status_ != 101) return;
  header_done_ = true;
  bool coded = false;
  bool chunked = false;
  bool close = false;
  bool keep_alive = false;
  if (persistent_) {
    ForEachField(block, [&](std::string_view name, std::string_view value) {
      const auto is = [&](std::string_view want) {
        return name.size() == want.size() &&
               std::equal(name.begin(), name.end(), want.begin(),
                          [](char c, char w) { return (c | 0x20) == (w | 0x20); });
      };
      if (is("transfer-encoding")) {
        coded = true;
        chunked = IsChunked(LastCoding(value));
      } else if (is("connection")) {
        close = close || ListHasToken(value, "close");
        keep_alive = keep_alive || ListHasToken(value, "keep-alive");
      }
    });
    // HTTP/1.1 keeps the connection unless told otherwise; HTTP/1.0 only when told.
    keeps_ = status_ >= 0 && !close && (block.substr(0, 9) != "HTTP/1.0 " || keep_alive);
  }
  const bool bodiless =
      headers_only_ || (persistent_ && (interim || status_ == 204 || status_ == 304));
  framed_ = !(persistent_ && status_ == 101);
  if (bodiless) {
    framing_ = Framing::kNone;
    state_ = State::kComplete;
  } else if (coded) {
    // A coding other than chunked last leaves only the connection's end.
    framing_ = chunked ? Framing::kChunked : Framing::kToEnd;
    framed_ = chunked;
    state_ = State::kBody;
  } else if (length) {
    framing_ = Framing::kLength;
    length_ = *length;
    state_ = *length == 0 ? State::kComplete : State::kBody;
  } else {
    framing_ = Framing::kToEnd;
    framed_ = false;
    state_ = State::kBody;
  }
}

std::size_t ResponseReader::TakeBody(std::string_view bytes) {
  switch (framing_) {
    case Framing::kLength: {
      // A one-shot reader counts what came past the length, as it was read.
      const std::size_t n = persistent_
                                ? static_cast<std::size_t>(std::min<std::int64_t>(
                                      static_cast<std::int64_t>(bytes.size()), length_ - body_))
                                : bytes.size();
      body_ += static_cast<std::int64_t>(n);
      if (body_ >= length_) state_ = State::kComplete;
      return n;
    }
    case Framing::kChunked: {
      const std::size_t n = chunked_.Take(bytes);
      if (chunked_.state() == ChunkedBody::State::kDone) state_ = State::kComplete;
      if (chunked_.state() == ChunkedBody::State::kBroken) state_ = State::kBroken;
      return n;
    }
    case Framing::kToEnd:
      body_ += static_cast<std::int64_t>(bytes.size());
      return bytes.size();
    case Framing::kNone:
      break;
  }
  return 0;
}

void ResponseReader::ConnectionEnded(bool in_order) {
  if (Ended()) return;
  state_ = in_order && state_ == State::kBody && framing_ == Framing::kToEnd ? State::kComplete
                                                                             : State::kCut;
}

}  // namespace brennick

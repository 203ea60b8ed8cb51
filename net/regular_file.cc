#include "net/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brennick {
namespace {

constexpr std::size_t kBlock = std::size_t{64} * 1024;

std::string Reason(int error) {
  return error == EINVAL ? std::string("Not a regular file") : std::strerror(error);
}

}  // namespace

UniqueFd OpenRegularFile(const std::string& path, int& error, std::int64_t* size) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file.Valid()) {
    error = errno;
    return file;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  if (size != nullptr) *size = static_cast<std::int64_t>(info.st_size);
  return file;
}

std::optional<std::string> OpenRegularFile(const std::string& path, UniqueFd& fd) {
  int error = 0;
  UniqueFd opened = OpenRegularFile(path, error);
  if (!opened.Valid()) return Reason(error);
  fd = std::move(opened);
  return std::nullopt;
}

std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t most,
                                           std::string& text) {
  int error = 0;
  std::int64_t size = 0;
  const UniqueFd fd = OpenRegularFile(path, error, &size);
  if (!fd.Valid()) return Reason(error);
  const std::string too_large = "larger than " + std::to_string(most) + " bytes";
  if (static_cast<std::uint64_t>(size) > most) return too_large;
  text.clear();
  char buffer[kBlock];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::nullopt;
    // A file that grew since its size was taken.
    if (text.size() + static_cast<std::size_t>(n) > most) return too_large;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

LineReader::LineReader(UniqueFd file, std::size_t most) : file_(std::move(file)), most_(most) {}

LineReader::Result LineReader::Next(std::string& line) {
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_ + scanned_);
    if (end != std::string::npos) {
      if (end - start_ > most_) return Result::kTooLong;
      line.assign(buffer_, start_, end - start_);
      start_ = end + 1;
      scanned_ = 0;
      return Result::kLine;
    }
    scanned_ = buffer_.size() - start_;
    if (scanned_ > most_) return Result::kTooLong;
    if (end_) {
      if (scanned_ == 0) return Result::kEnd;
      line.assign(buffer_, start_, scanned_);
      start_ = buffer_.size();
      scanned_ = 0;
      return Result::kLine;
    }
    buffer_.erase(0, start_);
    start_ = 0;
    const std::size_t had = buffer_.size();
    buffer_.resize(had + kBlock);
    ssize_t n = 0;
    do {
      n = ::read(file_.Get(), buffer_.data() + had, kBlock);
    } while (n < 0 && errno == EINTR);
    buffer_.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) {
      error_ = errno;
      return Result::kFailed;
    }
    if (n == 0) end_ = true;
  }
}

}  // namespace brennick

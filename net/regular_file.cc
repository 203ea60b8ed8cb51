#include "net/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace brennick {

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
  if (!opened.Valid()) {
    return error == EINVAL ? std::string("Not a regular file") : std::strerror(error);
  }
  fd = std::move(opened);
  return std::nullopt;
}

}  // namespace brennick

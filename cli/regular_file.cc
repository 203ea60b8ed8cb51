#include "cli/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace brennick {

std::optional<std::string> OpenRegularFile(const std::string& path, UniqueFd& fd) {
  UniqueFd opened(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!opened.Valid()) return std::strerror(errno);
  struct stat info {};
  if (::fstat(opened.Get(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::string("Not a regular file");
  fd = std::move(opened);
  return std::nullopt;
}

}  // namespace brennick

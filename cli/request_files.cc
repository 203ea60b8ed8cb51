#include "cli/request_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/unique_fd.h"

namespace brennick {
namespace {

// A regular file's bytes; non-blocking, so that a FIFO is refused instead
// of waiting for a writer.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& text) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return std::strerror(errno);
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) return std::strerror(errno);
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::string("Not a regular file");
  text.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::strerror(errno);
    if (n == 0) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

std::optional<std::string> LoadRequestFiles(const RequestFiles& files,
                                            HttpRequestOptions& request) {
  if (!files.body_path.empty()) {
    std::string body;
    if (auto problem = ReadWholeFile(files.body_path, body)) {
      return "cannot read --body file '" + files.body_path + "': " + *problem;
    }
    request.body = std::move(body);
  }
  if (!files.urls_path.empty()) {
    std::string text;
    if (auto problem = ReadWholeFile(files.urls_path, text)) {
      return "cannot read --urls file '" + files.urls_path + "': " + *problem;
    }
    if (auto problem = ReadUrlList(text, request.urls)) {
      return "--urls file '" + files.urls_path + "': " + *problem;
    }
  }
  return std::nullopt;
}

}  // namespace brennick

#include "cli/request_files.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/regular_file.h"

namespace brennick {
namespace {

// A regular file's bytes.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string& text) {
  UniqueFd fd;
  if (auto problem = OpenRegularFile(path, fd)) return problem;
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

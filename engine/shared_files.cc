#include "engine/shared_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace brennick {
namespace {

// Opened so that the open itself cannot block (as on a FIFO without a
// writer); reads of a regular file never wait for a writer either.
UniqueFd OpenRegular(const std::string& path, int& error, std::int64_t& size) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
  size = static_cast<std::int64_t>(info.st_size);
  return file;
}

}  // namespace

SharedFiles::Handle SharedFiles::Open(const std::string& path, int& error) {
  {
    const std::lock_guard lock(mutex_);
    if (const auto held = open_.find(path); held != open_.end()) {
      ++held->second.users;
      return Handle(this, &*held);
    }
  }
  // Opened outside the lock: a slow file system holds up this session only.
  std::int64_t size = 0;
  UniqueFd file = OpenRegular(path, error, size);
  if (!file.Valid()) return Handle();
  const std::lock_guard lock(mutex_);
  // Another session may have opened it meanwhile; then its hold is shared
  // and this descriptor closes.
  auto [node, added] = open_.try_emplace(path);
  if (added) {
    node->second.fd = std::move(file);
    node->second.size = size;
  }
  ++node->second.users;
  return Handle(this, &*node);
}

std::size_t SharedFiles::HeldCount() const {
  const std::lock_guard lock(mutex_);
  return open_.size();
}

void SharedFiles::Release(Node& node) {
  const std::lock_guard lock(mutex_);
  if (--node.second.users == 0) open_.erase(open_.find(node.first));
}

}  // namespace brennick

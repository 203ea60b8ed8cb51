#include "engine/shared_files.h"

#include "net/regular_file.h"

namespace brennick {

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
  UniqueFd file = OpenRegularFile(path, error, &size);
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

#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "net/unique_fd.h"

namespace brennick {

// Message files, each held open once for all the sessions sending it at the
// same time: thousands of sessions then need a descriptor per file, not one
// each. A file nobody holds is opened afresh, so one replaced meanwhile is
// read anew.
class SharedFiles {
  struct Entry {
    UniqueFd fd;
    std::int64_t size = 0;
    int users = 0;
  };
  using Node = std::pair<const std::string, Entry>;

 public:
  // One session's hold on a file; read it with pread or sendfile at an offset
  // of its own, since the position is shared.
  class Handle {
   public:
    Handle() = default;
    Handle(Handle&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          node_(std::exchange(other.node_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
      if (this != &other) {
        Release();
        owner_ = std::exchange(other.owner_, nullptr);
        node_ = std::exchange(other.node_, nullptr);
      }
      return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Release(); }

    bool Valid() const { return node_ != nullptr; }
    int Get() const { return node_->second.fd.Get(); }
    std::int64_t Size() const { return node_->second.size; }

   private:
    friend class SharedFiles;
    Handle(SharedFiles* owner, Node* node) : owner_(owner), node_(node) {}
    void Release() {
      if (node_ != nullptr) owner_->Release(*node_);
      node_ = nullptr;
    }
    SharedFiles* owner_ = nullptr;
    Node* node_ = nullptr;
  };

  // A regular file's hold; none, with the errno in `error`, when it would
  // not open or is no regular file.
  Handle Open(const std::string& path, int& error);

  // Files held open now.
  std::size_t HeldCount() const;

 private:
  void Release(Node& node);

  mutable std::mutex mutex_;
  // Nodes stay where they are as the map grows, so handles point at them.
  std::unordered_map<std::string, Entry> open_;
};

}  // namespace brennick

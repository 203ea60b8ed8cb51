#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "net/socket_waiter.h"
#include "tls/tls_client_context.h"

namespace brennick {

// A client context for each event loop, made at the loop's first
// connection, so that loops share none of the library's state. Found
// without a lock: once made, an entry never changes.
class TLSLoopContexts {
 public:
  using Make = std::function<std::unique_ptr<TLSClientContext>()>;
  // The most loops with a context of their own; a machine has no more
  // processors than that to run loops on.
  static constexpr std::size_t kMostLoops = 256;

  explicit TLSLoopContexts(Make make) : make_(std::move(make)) {}
  TLSLoopContexts(const TLSLoopContexts&) = delete;
  TLSLoopContexts& operator=(const TLSLoopContexts&) = delete;

  // The loop's own context; none when it could not be had or the table is
  // full: the caller then uses one it shares.
  TLSClientContext* ForLoop(const SocketWaiter* loop);

 private:
  struct Entry {
    const SocketWaiter* loop;
    std::unique_ptr<TLSClientContext> context;  // none: it could not be made
  };

  // The loop's entry among those from `from` to `to`; none: it has none there.
  const Entry* Find(const SocketWaiter* loop, std::size_t from, std::size_t to) const;

  const Make make_;
  std::mutex adding_;
  // The entries below `count_` are complete and stay as they are.
  std::array<Entry, kMostLoops> entries_{};
  std::atomic<std::size_t> count_{0};
};

}  // namespace brennick

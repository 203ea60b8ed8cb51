#include "tls/tls_loop_contexts.h"

#include <new>
#include <utility>

namespace brennick {

const TLSLoopContexts::Entry* TLSLoopContexts::Find(const SocketWaiter* loop, std::size_t from,
                                                    std::size_t to) const {
  for (std::size_t i = from; i < to; ++i) {
    if (entries_[i].loop == loop) return &entries_[i];
  }
  return nullptr;
}

TLSClientContext* TLSLoopContexts::ForLoop(const SocketWaiter* loop) {
  const std::size_t seen = count_.load(std::memory_order_acquire);
  if (const Entry* found = Find(loop, 0, seen)) return found->context.get();
  std::lock_guard lock(adding_);
  const std::size_t count = count_.load(std::memory_order_relaxed);
  if (const Entry* found = Find(loop, seen, count)) return found->context.get();
  if (count == kMostLoops) return nullptr;
  // A failure is kept too, so that the loop does not try again each connection.
  std::unique_ptr<TLSClientContext> made;
  try {
    made = make_();
  } catch (const std::bad_alloc&) {
  }
  entries_[count] = Entry{loop, std::move(made)};
  count_.store(count + 1, std::memory_order_release);
  return entries_[count].context.get();
}

}  // namespace brennick

#pragma once

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

#include <cstddef>
#include <memory>

namespace brennick {

// A stack of its own from mmap, with a guard page below it so that an
// overflow faults instead of writing into a neighbour.
class FiberStack {
 public:
  // Throws std::bad_alloc when the system gives no memory or no mapping.
  explicit FiberStack(std::size_t bytes);
  FiberStack(const FiberStack&) = delete;
  FiberStack& operator=(const FiberStack&) = delete;
  ~FiberStack();

  void* Bottom() const { return usable_; }
  std::size_t Size() const { return usable_bytes_; }
  // The most of it ever used, in bytes, to within a page: a stack's pages
  // take no memory until touched, and the lowest one touched is as deep as
  // it went.
  std::size_t DeepestUse() const;

 private:
  void* mapping_ = nullptr;
  std::size_t mapped_bytes_ = 0;
  void* usable_ = nullptr;
  std::size_t usable_bytes_ = 0;
};

// One execution context of a thread: the thread's own, or a fiber on a
// stack of its own. Switches tell the sanitizers which stack runs.
class FiberContext {
 public:
  // The calling thread's own context.
  FiberContext();
  // A fiber that runs entry(arg) once switched to; entry never returns but
  // leaves with ExitTo.
  FiberContext(std::size_t stack_bytes, void (*entry)(void*), void* arg);
  FiberContext(const FiberContext&) = delete;
  FiberContext& operator=(const FiberContext&) = delete;
  ~FiberContext();

  // Leaves this context, the running one, for `to`; returns once switched back.
  void SwitchTo(FiberContext& to);
  // Leaves this fiber for good: it is never switched to again.
  [[noreturn]] void ExitTo(FiberContext& to);
  // A fiber's FiberStack::DeepestUse; 0 for the thread's own context.
  std::size_t DeepestStackUse() const { return stack_ != nullptr ? stack_->DeepestUse() : 0; }

 private:
#if defined(__x86_64__)
  friend void FiberEntry(FiberContext* self);
#else
  static void Start(unsigned int high, unsigned int low);
#endif
  // The first code on a fiber's own stack.
  void Begin();
  // Before a switch: the sanitizers learn that the stack of `to` runs next;
  // `fake_stack` keeps this one's for its return, none when it never returns.
  static void Announce(const FiberContext& to, void** fake_stack);
  // After every switch into this context.
  void Arrived();

#if defined(__x86_64__)
  // Where the saved registers are while switched away.
  void* stack_pointer_ = nullptr;
#else
  ucontext_t context_{};
#endif
  std::unique_ptr<FiberStack> stack_;  // none: the thread's own stack
  void* stack_bottom_ = nullptr;
  std::size_t stack_size_ = 0;
  void (*entry_)(void*) = nullptr;
  void* arg_ = nullptr;
  void* fake_stack_ = nullptr;  // the address sanitizer's, while switched away
  void* tsan_fiber_ = nullptr;  // the thread sanitizer's
};

}  // namespace brennick

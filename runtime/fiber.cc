#include "runtime/fiber.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define BRENNICK_ASAN_FIBERS 1
#endif
#if defined(__SANITIZE_THREAD__)
// Not declared by every compiler's headers; the runtime has them.
extern "C" {
void* __tsan_get_current_fiber();
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#define BRENNICK_TSAN_FIBERS 1
#endif

#if defined(__x86_64__)
// The switch saves only what a function call must keep (the callee-saved
// registers and the floating-point control words) on the stack it leaves;
// unlike swapcontext it makes no system call for the signal mask, which a
// fiber does not change.
extern "C" void BrennickFiberSwitch(void** save_stack_pointer, void* load_stack_pointer);
extern "C" void BrennickFiberTrampoline();
asm(R"(
  .pushsection .text
  .globl BrennickFiberSwitch
  .type BrennickFiberSwitch, @function
BrennickFiberSwitch:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size BrennickFiberSwitch, .-BrennickFiberSwitch

  .globl BrennickFiberTrampoline
  .type BrennickFiberTrampoline, @function
BrennickFiberTrampoline:
  movq %r12, %rdi
  call BrennickFiberStart
  ud2
  .size BrennickFiberTrampoline, .-BrennickFiberTrampoline
  .popsection
)");
#endif

namespace brennick {
namespace {

std::size_t PageBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace

FiberStack::FiberStack(std::size_t bytes) {
  const std::size_t page = PageBytes();
  usable_bytes_ = (bytes + page - 1) / page * page;
  mapped_bytes_ = usable_bytes_ + page;
  // Only the pages a fiber touches take memory.
  void* mapping = ::mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) throw std::bad_alloc();
  if (::mprotect(mapping, page, PROT_NONE) != 0) {
    ::munmap(mapping, mapped_bytes_);
    throw std::bad_alloc();
  }
  mapping_ = mapping;
  usable_ = static_cast<char*>(mapping) + page;
}

FiberStack::~FiberStack() { ::munmap(mapping_, mapped_bytes_); }

std::size_t FiberStack::DeepestUse() const {
  const std::size_t page = PageBytes();
  const std::size_t pages = usable_bytes_ / page;
  std::vector<unsigned char> resident(pages);
  if (::mincore(usable_, usable_bytes_, resident.data()) != 0) return usable_bytes_;
  // The stack grows down from its top: the lowest page it touched is as
  // deep as it went, to within that page.
  const auto lowest = std::find_if(resident.begin(), resident.end(),
                                   [](unsigned char in) { return (in & 1) != 0; });
  return static_cast<std::size_t>(resident.end() - lowest) * page;
}

FiberContext::FiberContext() {
#ifdef BRENNICK_ASAN_FIBERS
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
    ::pthread_attr_getstack(&attr, &stack_bottom_, &stack_size_);
    ::pthread_attr_destroy(&attr);
  }
#endif
#ifdef BRENNICK_TSAN_FIBERS
  tsan_fiber_ = __tsan_get_current_fiber();
#endif
}

FiberContext::FiberContext(std::size_t stack_bytes, void (*entry)(void*), void* arg)
    : entry_(entry), arg_(arg) {
  auto stack = std::make_unique<FiberStack>(stack_bytes);
#if defined(__x86_64__)
  // The first switch pops what BrennickFiberSwitch pushes, from the top of
  // the new stack: control words, six registers (r12 holding this), and
  // the trampoline as the return address, which then leaves the stack
  // 16-byte aligned for its call.
  auto* top = reinterpret_cast<std::uintptr_t*>(static_cast<char*>(stack->Bottom()) +
                                                (stack->Size() & ~std::size_t{15}));
  std::uintptr_t* frame = top - 3 - 7;
  constexpr std::uint32_t kDefaultMxcsr = 0x1F80;
  constexpr std::uint32_t kDefaultFpuControl = 0x037F;
  frame[0] = (std::uintptr_t{kDefaultFpuControl} << 32) | kDefaultMxcsr;
  frame[1] = frame[2] = frame[3] = 0;                 // r15, r14, r13
  frame[4] = reinterpret_cast<std::uintptr_t>(this);  // r12
  frame[5] = frame[6] = 0;                            // rbx, rbp
  frame[7] = reinterpret_cast<std::uintptr_t>(&BrennickFiberTrampoline);
  stack_pointer_ = frame;
#else
  if (::getcontext(&context_) != 0) throw std::bad_alloc();
  context_.uc_stack.ss_sp = stack->Bottom();
  context_.uc_stack.ss_size = stack->Size();
  context_.uc_link = nullptr;
  // makecontext passes int arguments only: the object goes in two halves.
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  ::makecontext(&context_, reinterpret_cast<void (*)()>(&FiberContext::Start), 2,
                static_cast<unsigned int>(self >> 32), static_cast<unsigned int>(self));
#endif
  stack_bottom_ = stack->Bottom();
  stack_size_ = stack->Size();
  stack_ = std::move(stack);
#ifdef BRENNICK_TSAN_FIBERS
  tsan_fiber_ = __tsan_create_fiber(0);
#endif
}

FiberContext::~FiberContext() {
#ifdef BRENNICK_TSAN_FIBERS
  if (stack_ != nullptr) __tsan_destroy_fiber(tsan_fiber_);
#endif
}

void FiberContext::Begin() {
  Arrived();
  entry_(arg_);
  // entry_ leaves by ExitTo: a fiber without a context to return to.
  ::abort();
}

#if defined(__x86_64__)
void FiberEntry(FiberContext* self) { self->Begin(); }
#else
void FiberContext::Start(unsigned int high, unsigned int low) {
  // makecontext passes only ints: the pointer comes back in two halves.
  auto* self = reinterpret_cast<FiberContext*>(  // NOLINT(performance-no-int-to-ptr)
      (std::uintptr_t{high} << 32) | low);
  self->Begin();
}
#endif

void FiberContext::Announce([[maybe_unused]] const FiberContext& to,
                            [[maybe_unused]] void** fake_stack) {
#ifdef BRENNICK_ASAN_FIBERS
  __sanitizer_start_switch_fiber(fake_stack, to.stack_bottom_, to.stack_size_);
#endif
#ifdef BRENNICK_TSAN_FIBERS
  __tsan_switch_to_fiber(to.tsan_fiber_, 0);
#endif
}

void FiberContext::SwitchTo(FiberContext& to) {
  Announce(to, &fake_stack_);
#if defined(__x86_64__)
  BrennickFiberSwitch(&stack_pointer_, to.stack_pointer_);
#else
  ::swapcontext(&context_, &to.context_);
#endif
  Arrived();
}

void FiberContext::ExitTo(FiberContext& to) {
  Announce(to, nullptr);
#if defined(__x86_64__)
  BrennickFiberSwitch(&stack_pointer_, to.stack_pointer_);
#else
  ::setcontext(&to.context_);
#endif
  ::abort();
}

void FiberContext::Arrived() {
#ifdef BRENNICK_ASAN_FIBERS
  __sanitizer_finish_switch_fiber(fake_stack_, nullptr, nullptr);
  fake_stack_ = nullptr;
#endif
}

}  // namespace brennick

#if defined(__x86_64__)
extern "C" void BrennickFiberStart(brennick::FiberContext* self) { brennick::FiberEntry(self); }
#endif

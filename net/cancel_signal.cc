#include "net/cancel_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <cstdint>

namespace brennick {

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::Raise() {
  if (!fd_.Valid()) return;
  const std::uint64_t one = 1;
  // Never read back, so the counter stays non-zero and the fd readable.
  [[maybe_unused]] ssize_t ignored = ::write(fd_.Get(), &one, sizeof one);
}

void CancelSignal::Clear() {
  if (!fd_.Valid()) return;
  std::uint64_t count = 0;
  [[maybe_unused]] ssize_t ignored = ::read(fd_.Get(), &count, sizeof count);
}

bool CancelSignal::Raised() const {
  if (!fd_.Valid()) return false;
  pollfd p{fd_.Get(), POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

}  // namespace brennick

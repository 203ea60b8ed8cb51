#include "plan/smtp_options.h"

#include <random>
#include <utility>

namespace brennick {
namespace {

// SplitMix64: an even spread of indexes from a counter, with no state of
// its own for threads to share.
std::uint64_t Mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

RecipientList::RecipientList(std::vector<std::string> addresses, bool random)
    : addresses_(std::move(addresses)),
      random_(random),
      seed_(random ? std::random_device{}() : 0) {}

const std::string& RecipientList::Next() const {
  static const std::string kNone;
  if (addresses_.empty()) return kNone;
  const std::uint64_t turn = taken_.fetch_add(1, std::memory_order_relaxed);
  return addresses_[(random_ ? Mix(seed_ + turn) : turn) % addresses_.size()];
}

}  // namespace brennick

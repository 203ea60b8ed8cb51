#include "runtime/descriptor_limit.h"

#include <sys/resource.h>

namespace brennick {
namespace {

// A client holds its socket: a host name was looked up before the run. The
// margin covers the program's own descriptors.
constexpr rlim_t kDescriptorsPerClient = 1;
constexpr rlim_t kOwnDescriptors = 64;

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::string> DescriptorProblem(std::int64_t clients, std::int64_t files,
                                             std::string_view lower) {
  RaiseDescriptorLimit();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const rlim_t each = kDescriptorsPerClient;
  const auto held = static_cast<rlim_t>(files);
  const rlim_t needed = static_cast<rlim_t>(clients) * each + held + kOwnDescriptors;
  if (needed <= limit.rlim_cur) return std::nullopt;
  const std::string for_files =
      held == 0 ? std::string() : ", " + std::to_string(held) + " for their message files";
  return std::to_string(clients) + " clients at once need " + std::to_string(needed) +
         " file descriptors (" + std::to_string(each) + " each" + for_files + " and " +
         std::to_string(kOwnDescriptors) + "), but only " + std::to_string(limit.rlim_cur) +
         " are available (ulimit -n): lower " + std::string(lower) + " or raise the limit";
}

}  // namespace brennick

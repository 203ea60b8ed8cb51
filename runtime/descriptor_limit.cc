#include "runtime/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "plan/item_plan.h"

namespace brennick {
namespace {

// A client holds its socket: a host name was looked up before the run. The
// margin covers the program's own descriptors.
constexpr rlim_t kDescriptorsPerClient = 1;
constexpr rlim_t kOwnDescriptors = 64;

DescriptorNeed Clamped(std::int64_t threads, std::int64_t items, std::int64_t files) {
  const std::int64_t clients = std::max<std::int64_t>(0, std::min(threads, items));
  return DescriptorNeed{clients, std::min(clients, files)};
}

}  // namespace

DescriptorNeed MostClients(const SmtpRunPlan& plan) {
  const std::int64_t threads = plan.max_threads.Read();
  if (plan.folder) {
    const auto items =
        static_cast<std::int64_t>(ListFolder(FolderPathForListing(plan.folder_path)).size());
    return Clamped(threads, items, items);
  }
  std::int64_t items = 0;
  std::vector<std::string> paths;
  for (const auto& [path, count] :
       {std::pair{&plan.file_a, plan.count_a.Read()}, std::pair{&plan.file_b, plan.count_b.Read()},
        std::pair{&plan.file_c, plan.count_c.Read()}}) {
    if (count <= 0) continue;
    items += count;
    if (std::find(paths.begin(), paths.end(), *path) == paths.end()) paths.push_back(*path);
  }
  return Clamped(threads, items, static_cast<std::int64_t>(paths.size()));
}

DescriptorNeed MostClients(const HttpRunPlan& plan) {
  return Clamped(plan.max_threads.Read(), plan.count.Read(), 0);
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<std::string> DescriptorProblem(const DescriptorNeed& need, std::string_view lower) {
  RaiseDescriptorLimit();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::nullopt;
  }
  const rlim_t each = kDescriptorsPerClient;
  const auto files = static_cast<rlim_t>(need.files);
  const rlim_t needed = static_cast<rlim_t>(need.clients) * each + files + kOwnDescriptors;
  if (needed <= limit.rlim_cur) return std::nullopt;
  const std::string held =
      files == 0 ? std::string() : ", " + std::to_string(files) + " for their message files";
  return std::to_string(need.clients) + " clients at once need " + std::to_string(needed) +
         " file descriptors (" + std::to_string(each) + " each" + held + " and " +
         std::to_string(kOwnDescriptors) + "), but only " + std::to_string(limit.rlim_cur) +
         " are available (ulimit -n): lower " + std::string(lower) + " or raise the limit";
}

}  // namespace brennick

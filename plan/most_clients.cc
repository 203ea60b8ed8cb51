#include "plan/most_clients.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "plan/item_plan.h"

namespace brennick {
namespace {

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

}  // namespace brennick

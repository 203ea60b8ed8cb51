#include "cli/plan_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "net/regular_file.h"
#include "plan/item_plan.h"
#include "plan/server_address.h"

namespace brennick {
namespace {

// The reason `path` cannot be sent, or none.
std::optional<std::string> FileProblem(const std::string& path) {
  UniqueFd fd;
  return OpenRegularFile(path, fd);
}

std::string CannotOpenFile(const std::string& path, const std::string& reason) {
  return "cannot open message file '" + path + "': " + reason;
}

std::optional<std::string> CheckFolder(const std::string& folder_text) {
  // An empty text would list the current directory: surely not what was meant.
  if (folder_text.empty()) return "--folder needs the name of a folder";
  const std::string folder = FolderPathForListing(folder_text);
  struct stat info {};
  // With the separator added, a file given as folder fails with ENOTDIR.
  if (::stat(folder.c_str(), &info) != 0) {
    return "cannot open message folder '" + folder_text + "': " + std::strerror(errno);
  }
  const std::vector<std::string> items = ListFolder(folder);
  if (items.empty()) return "message folder '" + folder_text + "' holds no message file";
  for (const std::string& item : items) {
    if (const auto problem = FileProblem(CutTo(item))) return CannotOpenFile(item, *problem);
  }
  return std::nullopt;
}

bool EveryNumberParses(const SmtpRunPlan& plan) {
  for (const PlanNumber* number :
       {&plan.max_threads, &plan.pause_ms, &plan.count_a, &plan.count_b, &plan.count_c}) {
    if (!number->Value()) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> CheckPlanFiles(const SmtpRunPlan& plan) {
  if (!EveryNumberParses(plan)) return std::nullopt;
  if (plan.folder) return CheckFolder(plan.folder_path);
  // In the order of the page: A, B, C.
  const std::pair<const std::string&, const PlanNumber&> rows[] = {
      {plan.file_a, plan.count_a},
      {plan.file_b, plan.count_b},
      {plan.file_c, plan.count_c},
  };
  for (const auto& [file, count] : rows) {
    if (count.Read() <= 0) continue;
    // The name as the plan will hold it.
    const std::string path = CutTo(file);
    if (const auto problem = FileProblem(path)) return CannotOpenFile(path, *problem);
  }
  return std::nullopt;
}

}  // namespace brennick

#include "cli/plan_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "components/integer_text.h"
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

bool EveryNumberParses(const SmtpPage& page) {
  std::int32_t value = 0;
  for (const std::string* text : {&page.MaxEdit, &page.SleepInterval, &page.FileCount1,
                                  &page.FileCount25, &page.FileCount500}) {
    if (!TryStrToInt(*text, value)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> CheckPlanFiles(const SmtpPage& page) {
  if (!EveryNumberParses(page)) return std::nullopt;
  if (page.FilesBox) return CheckFolder(page.FolderEdit);
  // In the order of the page: A, B, C.
  const std::pair<const std::string&, const std::string&> rows[] = {
      {page.FileEdit1, page.FileCount1},
      {page.FileEdit25, page.FileCount25},
      {page.FileEdit500, page.FileCount500},
  };
  for (const auto& [file, count_text] : rows) {
    if (StrToInt(count_text) <= 0) continue;
    // The name as the plan will hold it.
    const std::string path = CutTo(file);
    if (const auto problem = FileProblem(path)) return CannotOpenFile(path, *problem);
  }
  return std::nullopt;
}

}  // namespace brennick

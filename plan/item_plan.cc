#include "plan/item_plan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "plan/server_address.h"

namespace brennick {

std::optional<std::string> PlanItem(const RunParameters& parameters, bool folder_mode,
                                    std::int32_t position) {
  if (position < 0) return std::nullopt;
  if (folder_mode) {
    if (static_cast<std::size_t>(position) >= parameters.FolderItems.size()) return std::nullopt;
    return CutTo(parameters.FolderItems[static_cast<std::size_t>(position)]);
  }
  std::int64_t k = std::int64_t{position} + 1;
  if (k <= parameters.CountC) return parameters.FileNameC;
  k -= parameters.CountC;
  if (k <= parameters.CountB) return parameters.FileNameB;
  k -= parameters.CountB;
  if (k > parameters.CountA) return std::nullopt;
  return parameters.FileNameA;
}

std::string FolderPathForListing(std::string_view folder_text) {
  if (folder_text.empty()) return {};
  std::string path(folder_text);
  if (path.back() == '\\') path.back() = '/';
  if (path.back() != '/') path += '/';
  return path;
}

namespace {

// Only regular files are sent: opening a FIFO or a device could block for
// ever, and a socket cannot be read at all. A symbolic link counts as what
// it points to.
bool IsRegularEntry(int dir_fd, const dirent& entry) {
  if (entry.d_type == DT_REG) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info {};
  return ::fstatat(dir_fd, entry.d_name, &info, 0) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::vector<std::string> ListFolder(const std::string& folder_path) {
  std::vector<std::string> names;
  // An empty folder text lists the current directory, with bare names.
  const char* open_path = folder_path.empty() ? "." : folder_path.c_str();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(open_path), ::closedir);
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.front() == '.') continue;
    if (!IsRegularEntry(::dirfd(dir.get()), *entry)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name.insert(0, folder_path);
  return names;
}

}  // namespace brennick

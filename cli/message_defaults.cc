#include "cli/message_defaults.h"

#include <filesystem>
#include <system_error>

#include "plan/server_address.h"

namespace brennick {
namespace {

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

std::string InstalledDataFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return ConfiguredDataFolder();
  return (program.parent_path() / BRENNICK_DATA_FROM_BIN).lexically_normal().string();
}

std::string ConfiguredDataFolder() { return BRENNICK_DATA_DIR; }

std::string DefaultMessageFile(std::string_view name, const std::string& folder) {
  std::string here(name);
  if (Exists(here)) return here;
  std::string there = (std::filesystem::path(folder) / here).string();
  // The plan keeps names of a bounded length: a longer one would name another file.
  if (there.size() > kShortStringCapacity || !Exists(there)) return here;
  return there;
}

}  // namespace brennick

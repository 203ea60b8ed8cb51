/*
 * Stores binary values in files the way a registry would: the key path becomes folders under the
 * store folder and a root name, and each value is a file with four type bytes followed by its
 * data. ReadRecord and WriteRecord both get their folder from KeyFolder, which refuses names that
 * cannot be a single path component. A read reports its failures through OnError; a write throws,
 * except when the folders cannot be made, which also goes to OnError.
 */
#include "components/advanced_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace brennick {
namespace {

// Indexed by the value given to SetRegistryRootKey. The names are also folder names on disk, so a
// changed name or order would lead to other stored values.
constexpr std::array<const char*, 7> kRootNames = {
    "HKEY_CLASSES_ROOT",     "HKEY_CURRENT_USER",   "HKEY_LOCAL_MACHINE", "HKEY_USERS",
    "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG", "HKEY_DYN_DATA",
};
constexpr std::string_view kValueSuffix = ".value";
constexpr std::size_t kTypeBytes = 4;

// Closes the descriptor at the end of its scope; a negative one, from a failed open, is left
// alone. Copying is off, as two owners would close twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }

 private:
  int fd_;
};

bool WriteWhole(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Each missing folder of `path` is made; true when it exists as a folder.
bool MakeFolders(const std::string& path) {
  // Starting at 1 skips the leading slash: /a/b makes /a, then /a/b.
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat info {};
  // EEXIST also comes from a plain file of that name, hence this last look.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string Message(const char* pattern, const std::string& name) {
  std::string text = pattern;
  // The pattern must contain %s, or replace would throw for the position.
  text.replace(text.find("%s"), 2, name);
  return text;
}

}  // namespace

std::string DefaultRegistryFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') {
      const passwd* user = ::getpwuid(::getuid());
      home = user != nullptr ? user->pw_dir : "/tmp";
    }
    base = std::string(home) + "/.config";
  }
  return base + "/brennick/registry";
}

// The name becomes one path component: a slash or .. would lead to another folder, and a NUL would
// cut the path short in the system calls.
bool SafeStoreName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return false;
  // A key folder so named would stand where a value file does.
  return !(name.size() >= kValueSuffix.size() &&
           name.compare(name.size() - kValueSuffix.size(), kValueSuffix.size(), kValueSuffix) == 0);
}

TAdvancedRegistry::TAdvancedRegistry(std::string store_folder)
    : store_folder_(std::move(store_folder)) {}

void TAdvancedRegistry::SetRegistryRootKey(std::uint8_t value) {
  root_key_ = value;
  if (value < kRootNames.size()) root_name_ = kRootNames[value];
}

void TAdvancedRegistry::DoError() {
  if (OnError) OnError(*this);
}

// Area \Software\App and section Main under HKEY_CURRENT_USER give
// HKEY_CURRENT_USER/Software/App/Main in the store folder. Doubled or trailing backslashes make an
// empty part, which yields no folder, and so does an empty section.
std::optional<std::string> TAdvancedRegistry::KeyFolder() const {
  std::string path = RegistryArea + "\\" + RegistrySection;
  // From the root either way: no key stays open between operations.
  if (!path.empty() && path.front() == '\\') path.erase(0, 1);
  std::string folder = store_folder_ + "/" + root_name_;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    const std::string part = path.substr(start, end == std::string::npos ? end : end - start);
    if (!SafeStoreName(part)) return std::nullopt;
    folder += "/" + part;
    if (end == std::string::npos) return folder;
    start = end + 1;
  }
}

// The buffer must hold size bytes. A shorter stored value fills only its start, and a missing one
// leaves it as it was, so defaults put there beforehand survive.
void TAdvancedRegistry::ReadRecord(const std::string& name, void* buffer, std::size_t size) {
  const std::optional<std::string> folder = KeyFolder();
  if (!folder || !IsFolder(*folder) || ::access(folder->c_str(), R_OK | X_OK) != 0) {
    DoError();
    return;
  }
  try {
    if (!SafeStoreName(name))
      throw ERegistryException(Message("Failed to get data for '%s'", name));
    const std::string path = *folder + "/" + name + std::string(kValueSuffix);
    // Non-blocking: a FIFO (or a link to one) put there is refused below, not
    // waited on for a writer that never comes, which would keep the window from opening.
    const Fd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0 && errno == ENOENT) return;  // no such value: nothing to report
    struct stat info {};
    // The minimum size keeps the subtraction for stored from wrapping below zero.
    if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) < kTypeBytes) {
      throw ERegistryException(Message("Failed to get data for '%s'", name));
    }
    std::array<unsigned char, kTypeBytes> type_bytes{};
    const std::size_t stored = static_cast<std::size_t>(info.st_size) - kTypeBytes;
    if (::pread(file.Get(), type_bytes.data(), kTypeBytes, 0) != static_cast<ssize_t>(kTypeBytes)) {
      throw ERegistryException(Message("Failed to get data for '%s'", name));
    }
    // Low byte first, as WriteRecord lays it out. The top byte is cast before the shift, since 128
    // << 24 does not fit an int.
    const auto type =
        static_cast<RegistryValueType>(type_bytes[0] | type_bytes[1] << 8 | type_bytes[2] << 16 |
                                       static_cast<std::uint32_t>(type_bytes[3]) << 24);
    if (type == RegistryValueType::kString || type == RegistryValueType::kExpandString ||
        type == RegistryValueType::kNumber || stored > size) {
      throw ERegistryException(Message("Invalid data type for '%s'", name));
    }
    // Read whole before copying, so a failed read leaves the buffer untouched.
    std::vector<char> bytes(stored);
    std::size_t got = 0;
    while (got < stored) {
      const ssize_t n = ::pread(file.Get(), bytes.data() + got, stored - got,
                                static_cast<off_t>(kTypeBytes + got));
      if (n < 0 && errno == EINTR) continue;
      // Zero bytes here means the file has shrunk since fstat.
      if (n <= 0) throw ERegistryException(Message("Failed to get data for '%s'", name));
      got += static_cast<std::size_t>(n);
    }
    if (stored > 0) std::memcpy(buffer, bytes.data(), stored);
  } catch (const ERegistryException&) {
    DoError();
  }
}

void TAdvancedRegistry::WriteRecord(const std::string& name, const void* buffer, std::size_t size) {
  const std::optional<std::string> folder = KeyFolder();
  if (!folder) throw ERegistryException(Message("Failed to set data for '%s'", name));
  if (!MakeFolders(*folder)) {
    DoError();
    return;
  }
  if (!SafeStoreName(name)) throw ERegistryException(Message("Failed to set data for '%s'", name));

  // A whole new file, renamed over the old one: a failure leaves the old value.
  const std::string path = *folder + "/" + name + std::string(kValueSuffix);
  // The same folder keeps the rename within one file system, where it replaces the old file in one
  // step. mkstemp writes the final name into the string.
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) throw ERegistryException(Message("Failed to set data for '%s'", name));
  bool written = false;
  {
    const Fd file(fd);
    const auto type = static_cast<std::uint32_t>(RegistryValueType::kBinary);
    const std::array<char, kTypeBytes> type_bytes = {
        static_cast<char>(type & 0xFF), static_cast<char>(type >> 8 & 0xFF),
        static_cast<char>(type >> 16 & 0xFF), static_cast<char>(type >> 24 & 0xFF)};
    // fsync comes before the rename, so a crash does not leave the new name on data that never
    // reached the disk.
    written = WriteWhole(fd, type_bytes.data(), type_bytes.size()) &&
              WriteWhole(fd, static_cast<const char*>(buffer), size) && ::fsync(fd) == 0;
  }
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw ERegistryException(Message("Failed to set data for '%s'", name));
  }
}

}  // namespace brennick

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brennick {

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TRegistryKey : std::uint8_t {
  hkCLASSES_ROOT = 0,
  hkCURRENT_USER = 1,
  hkLOCAL_MACHINE = 2,
  hkUSERS = 3,
  hkPERFORMANCE_DATA = 4,
  hkCURRENT_CONFIG = 5,
  hkDYN_DATA = 6,
};

// Value types as the store keeps them beside the bytes.
enum class RegistryValueType : std::uint32_t {
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kNumber = 4,        // REG_DWORD
};

// `$XDG_CONFIG_HOME/brennick/registry`, else `~/.config/brennick/registry`.
std::string DefaultRegistryFolder();

// Keeps fixed-size records as binary values under a root key and a key path.
// On this platform the store is a folder tree: one folder per root key and
// per key path part, one file per value ("<name>.value": its type, then its
// bytes), each written whole or not at all. Not thread-safe.
class TAdvancedRegistry {
 public:
  explicit TAdvancedRegistry(std::string store_folder = DefaultRegistryFolder());

  std::function<void(TAdvancedRegistry& sender)> OnError;
  std::string RegistryArea;
  std::string RegistrySection;

  std::uint8_t RegistryRootKey() const { return root_key_; }
  // 0 to 6 switch the root key; larger values are only stored.
  void SetRegistryRootKey(std::uint8_t value);
  void SetRegistryRootKey(TRegistryKey value) {
    SetRegistryRootKey(static_cast<std::uint8_t>(value));
  }

  // Copies the stored value into the front of `buffer` when it exists, is
  // binary (or of a type other than string and number) and is at most `size`
  // bytes; otherwise the buffer is untouched. Failures fire OnError.
  void ReadRecord(const std::string& name, void* buffer, std::size_t size);
  // Stores `size` bytes as a binary value, creating the key when missing.
  // A key that cannot be made fires OnError; a value that cannot be set
  // throws ERegistryException "Failed to set data for '<name>'".
  void WriteRecord(const std::string& name, const void* buffer, std::size_t size);

  void DoError();

  // The folder of the current key path under the current root, or none when
  // a part is refused (empty, ".", "..", or holding "/" or NUL).
  std::optional<std::string> KeyFolder() const;

 private:
  std::string store_folder_;
  std::uint8_t root_key_ = static_cast<std::uint8_t>(TRegistryKey::hkCURRENT_USER);
  std::string root_name_ = "HKEY_CURRENT_USER";
};

// Whether a key part or value name stays inside its folder.
bool SafeStoreName(const std::string& name);

}  // namespace brennick

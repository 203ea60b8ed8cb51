#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "components/advanced_registry.h"

namespace brennick {

// The operator's entries as one 620-byte record, little-endian, byte-packed.
class SettingsRecord {
 public:
  static constexpr std::size_t kSize = 620;

  // Field offsets; a short string of N is a length byte and N characters.
  static constexpr std::size_t kSmtpServer = 0;  // short string of 63
  static constexpr std::size_t kMailTo = 64;     // short string of 63
  static constexpr std::size_t kMailFrom = 128;  // short string of 63
  static constexpr std::size_t kCountC = 192;
  static constexpr std::size_t kCountB = 196;
  static constexpr std::size_t kCountA = 200;
  static constexpr std::size_t kSendHelo = 204;
  static constexpr std::size_t kSmtpSsl = 205;
  static constexpr std::size_t kSmtpPause = 208;
  static constexpr std::size_t kSmtpMaxThreads = 212;
  static constexpr std::size_t kHttpMaxThreads = 216;
  static constexpr std::size_t kHttpCount = 220;
  static constexpr std::size_t kHttpHost = 224;  // short string of 63
  static constexpr std::size_t kHttpUri = 288;   // short string of 63
  static constexpr std::size_t kHttpSsl = 352;
  static constexpr std::size_t kHttpPause = 356;
  static constexpr std::size_t kSendFolder = 360;
  static constexpr std::size_t kFolder = 361;  // short string of 255
  static constexpr std::size_t kMultiCpu = 617;
  static constexpr std::size_t kShortText = 63;
  static constexpr std::size_t kLongText = 255;

  // UTF-8 in and out, stored as Latin-1. A length byte above the field's
  // capacity reads as the capacity, and a text ends at its first zero byte.
  std::string Text(std::size_t offset, std::size_t capacity) const;
  // Replaces only the length byte and the characters: the bytes behind
  // stay. False, and nothing changed, when a character of the first
  // `capacity` is no Latin-1 character.
  bool SetText(std::size_t offset, std::size_t capacity, std::string_view utf8);
  std::int32_t Integer(std::size_t offset) const;
  void SetInteger(std::size_t offset, std::int32_t value);
  bool Flag(std::size_t offset) const { return bytes[offset] != 0; }
  void SetFlag(std::size_t offset, bool value) { bytes[offset] = value ? 1 : 0; }

  std::array<std::uint8_t, kSize> bytes{};
};

// The texts and check states the record mirrors.
enum class SettingsText {
  SMTPServer,
  ToEdit,
  FromEdit,
  FileCount500,
  FileCount25,
  FileCount1,
  SleepInterval,
  MaxEdit,
  MaxConn,
  CountEdit,
  HSleepInterval,
  HostEdit,
  URLEdit,
  FolderEdit,
};
enum class SettingsCheck { SendHELO, SSLSMTP, HTTPSSL, FilesBox, MultiCPU };

// What the settings need of the window's controls.
class SettingsControls {
 public:
  virtual ~SettingsControls() = default;
  virtual std::string Text(SettingsText control) const = 0;
  virtual void SetText(SettingsText control, const std::string& text) = 0;
  virtual bool Checked(SettingsCheck control) const = 0;
  // Setting FilesBox runs its click handler, as a click would.
  virtual void SetChecked(SettingsCheck control, bool checked) = 0;
};

// A text the record cannot hold: it has a character outside Latin-1.
class ESettingsText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the window's store keeps the record, under the root key hkLOCAL_MACHINE.
inline constexpr TRegistryKey kSettingsRootKey = TRegistryKey::hkLOCAL_MACHINE;
inline constexpr char kSettingsValueName[] = "Korble";
inline constexpr char kSettingsArea[] = "\\Software\\Quenlow";
inline constexpr char kSettingsSection[] = "Tovan Mail Server";

// Reads the record through the store (failures silent) and, unless its
// server text is empty, sets the controls from it.
void LoadSettings(SettingsRecord& record, TAdvancedRegistry& registry, SettingsControls& controls);
// Fills the record from the controls and writes it (write failures silent).
// A numeric text that is not an integer throws EConvertError, a text with a
// character outside Latin-1 ESettingsText; nothing is written then.
void SaveSettings(SettingsRecord& record, TAdvancedRegistry& registry,
                  const SettingsControls& controls);

}  // namespace brennick

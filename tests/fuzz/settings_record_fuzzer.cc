// Stores arbitrary bytes as the settings value file (its type, then the
// record) and loads the window's entries from it through the real store,
// then saves them back into a copy of the record.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "components/advanced_registry.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/temp_dir.h"
#include "window/settings_record.h"

namespace brennick {
namespace {

using fuzzing::Require;
using R = SettingsRecord;

// Ties a control to its place in the record: a length byte at offset, then up to capacity bytes of
// text from offset + 1.
struct TextField {
  SettingsText control;
  std::size_t offset;
  std::size_t capacity;
};
constexpr std::array<TextField, 6> kTexts = {{
    {SettingsText::SMTPServer, R::kSmtpServer, R::kShortText},
    {SettingsText::ToEdit, R::kMailTo, R::kShortText},
    {SettingsText::FromEdit, R::kMailFrom, R::kShortText},
    {SettingsText::HostEdit, R::kHttpHost, R::kShortText},
    {SettingsText::URLEdit, R::kHttpUri, R::kShortText},
    {SettingsText::FolderEdit, R::kFolder, R::kLongText},
}};
// Offsets of the one-byte flags; any nonzero value loads as set and is saved back as 1.
constexpr std::array<std::size_t, 5> kFlags = {R::kSendHelo, R::kSmtpSsl, R::kHttpSsl,
                                               R::kSendFolder, R::kMultiCpu};

// The window's controls as plain values; numbers start as valid integers.
class Controls : public SettingsControls {
 public:
  // Looks up with find() and not operator[], so reading a control adds no entry and the maps show
  // only what was set.
  std::string Text(SettingsText control) const override {
    const auto it = texts.find(control);
    return it == texts.end() ? "0" : it->second;
  }
  void SetText(SettingsText control, const std::string& text) override { texts[control] = text; }
  bool Checked(SettingsCheck control) const override {
    const auto it = checks.find(control);
    return it != checks.end() && it->second;
  }
  void SetChecked(SettingsCheck control, bool checked) override { checks[control] = checked; }

  std::map<SettingsText, std::string> texts;
  std::map<SettingsCheck, bool> checks;
};

// Code points of well-formed UTF-8 that holds only Latin-1; none otherwise.
std::size_t Latin1Characters(std::string_view utf8, bool& valid) {
  // Counts one per code point: the outer ++i steps over the lead byte, the inner one over its
  // continuation. 0xC2 and 0xC3 lead exactly U+0080 to U+00FF, so "\xC3\xA9" is one character. On
  // a bad or cut sequence the count so far comes back, and means nothing unless valid is true.
  std::size_t characters = 0;
  valid = true;
  for (std::size_t i = 0; i < utf8.size(); ++i, ++characters) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) continue;
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 == utf8.size() ||
        (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) != 0x80) {
      valid = false;
      return characters;
    }
    ++i;
  }
  return characters;
}

// Lays out the value file where TAdvancedRegistry looks for it under a temporary folder. The
// constructor has the registry class make the folders once; after that Put() only replaces the
// file's bytes.
class Store {
 public:
  Store()
      : folder_(dir_.Path() + "/HKEY_LOCAL_MACHINE/Software/Quenlow/Tovan Mail Server"),
        value_(folder_ + "/" + kSettingsValueName + ".value"),
        unwritable_(dir_.Write("not-a-folder", "")) {
    TAdvancedRegistry maker(dir_.Path());
    maker.SetRegistryRootKey(kSettingsRootKey);
    maker.RegistryArea = kSettingsArea;
    maker.RegistrySection = kSettingsSection;
    const std::uint8_t none = 0;
    maker.WriteRecord(kSettingsValueName, &none, 0);  // makes the folders
  }
  void Put(std::string_view bytes) const {
    // Truncating drops the tail of a longer earlier input. The temporary stream closes at the end
    // of the statement, so the bytes are in the file before the load reads it.
    std::ofstream(value_, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string& Path() const { return dir_.Path(); }
  // A store whose folders cannot be made: saving there writes nothing.
  const std::string& Unwritable() const { return unwritable_; }

 private:
  // Must stay declared first: the constructor builds the other members from this folder, and
  // members are initialised in order of declaration.
  testing::TempDir dir_;
  std::string folder_;
  std::string value_;
  std::string unwritable_;
};

// Works out on its own what the record should hold, then checks the load, the controls and the
// save against it.
void Check(const Store& store, std::string_view stored) {
  store.Put(stored);
  TAdvancedRegistry registry(store.Path());
  registry.SetRegistryRootKey(kSettingsRootKey);
  SettingsRecord record;
  // A nonzero fill shows up any byte the load leaves untouched, also when the stored value is
  // refused and the record has to come out all zero.
  record.bytes.fill(0xA5);
  Controls controls;
  LoadSettings(record, registry, controls);

  // The record is the stored bytes behind a binary type, or left empty.
  std::array<std::uint8_t, R::kSize> expected{};
  // Testing for four bytes first keeps size() - 4 from wrapping round. A record shorter than kSize
  // is accepted, and the bytes behind it stay zero.
  if (stored.size() >= 4 && stored.size() - 4 <= R::kSize) {
    // The type is little-endian: 03 00 00 00 reads as 3, and the record starts at the fifth byte.
    const auto type = static_cast<std::uint32_t>(
        static_cast<std::uint8_t>(stored[0]) | static_cast<std::uint8_t>(stored[1]) << 8 |
        static_cast<std::uint8_t>(stored[2]) << 16 | static_cast<std::uint8_t>(stored[3]) << 24);
    if (type != 1 && type != 2 && type != 4) {
      for (std::size_t i = 4; i < stored.size(); ++i) {
        expected[i - 4] = static_cast<std::uint8_t>(stored[i]);
      }
    }
  }
  Require(record.bytes == expected, "the record holds what the store holds, or nothing");
  for (const TextField& f : kTexts) {
    bool valid = false;
    const std::string text = record.Text(f.offset, f.capacity);
    // The call stands left of &&, so valid is written before it is read.
    Require(Latin1Characters(text, valid) <= f.capacity && valid,
            "a text is Latin-1 in UTF-8, within its capacity");
  }
  // An empty server name makes the load leave every control alone, though the record itself is
  // filled; there is nothing to save back then.
  if (record.Text(R::kSmtpServer, R::kShortText).empty()) {
    Require(controls.texts.empty() && controls.checks.empty(), "no server: the controls stay");
    return;
  }
  Require(controls.texts.size() == 14 && controls.checks.size() == 5, "every control is set");
  for (const TextField& f : kTexts) {
    bool valid = false;
    const std::string& text = controls.texts[f.control];
    Require(Latin1Characters(text, valid) <= f.capacity && valid,
            "a control's text is within its field");
  }

  // Saved back, the record is the same but for set flags and lengths past
  // their field or past a zero byte, where a text ends.
  for (const TextField& f : kTexts) {
    // Follows the length a text has once loaded: clamped to the capacity, then cut at the first
    // zero byte. A length of 5 over "ab", zero, "cd" becomes 2. Only the length byte changes in
    // expected, so the save must also keep the bytes behind the text.
    std::size_t length = std::min<std::size_t>(expected[f.offset], f.capacity);
    const auto first = expected.begin() + static_cast<std::ptrdiff_t>(f.offset) + 1;
    length = static_cast<std::size_t>(
        std::find(first, first + static_cast<std::ptrdiff_t>(length), 0) - first);
    expected[f.offset] = static_cast<std::uint8_t>(length);
  }
  for (const std::size_t flag : kFlags) expected[flag] = expected[flag] != 0 ? 1 : 0;
  // Only the record in memory is compared, so the save goes to a store that takes nothing and the
  // value file stays as Put() left it.
  TAdvancedRegistry nowhere(store.Unwritable());
  SaveSettings(record, nowhere, controls);
  Require(record.bytes == expected, "the entries loaded save as they were");
}

}  // namespace
}  // namespace brennick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the folders are made once for the process; inputs share one value file, and each
  // run overwrites it before loading.
  static const brennick::Store store;
  brennick::Check(store, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#include "console/settings_record.h"

#include <algorithm>

#include "engine/integer_text.h"

namespace brennick {
namespace {

// Latin-1 from UTF-8, at most `limit` characters; what Latin-1 lacks is "?".
std::string ToLatin1(std::string_view utf8, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size() && out.size() < limit;) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    std::uint32_t code = 0;
    bool valid = length != 0 && i + length <= utf8.size();
    if (valid) {
      code = length == 1 ? lead : lead & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        code = code << 6 | (next & 0x3F);
      }
    }
    out += valid && code <= 0xFF ? static_cast<char>(code) : '?';
    i += valid ? length : 1;
  }
  return out;
}

std::string FromLatin1(std::string_view latin1) {
  std::string out;
  for (char c : latin1) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | byte >> 6);
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// Characters are counted as code points, as the window counts them.
std::string CutCharacters(std::string_view utf8, std::size_t limit) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && characters++ == limit) {
      return std::string(utf8.substr(0, i));
    }
  }
  return std::string(utf8);
}

struct TextField {
  SettingsText control;
  std::size_t offset;
  std::size_t capacity;
};
struct NumberField {
  SettingsText control;
  std::size_t offset;
};
struct CheckField {
  SettingsCheck control;
  std::size_t offset;
};

using R = SettingsRecord;

}  // namespace

std::string SettingsRecord::Text(std::size_t offset, std::size_t capacity) const {
  const std::size_t length = std::min<std::size_t>(bytes[offset], capacity);
  return FromLatin1(std::string_view(reinterpret_cast<const char*>(&bytes[offset + 1]), length));
}

void SettingsRecord::SetText(std::size_t offset, std::size_t capacity, std::string_view utf8) {
  const std::string latin1 = ToLatin1(utf8, capacity);
  bytes[offset] = static_cast<std::uint8_t>(latin1.size());
  std::copy(latin1.begin(), latin1.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
}

std::int32_t SettingsRecord::Integer(std::size_t offset) const {
  const std::uint32_t value = bytes[offset] | bytes[offset + 1] << 8 | bytes[offset + 2] << 16 |
                              static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
  return static_cast<std::int32_t>(value);
}

void SettingsRecord::SetInteger(std::size_t offset, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (std::size_t i = 0; i < 4; ++i)
    bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

void LoadSettings(SettingsRecord& record, TAdvancedRegistry& registry, SettingsControls& controls) {
  record.bytes.fill(0);
  try {
    registry.RegistryArea = kSettingsArea;
    registry.RegistrySection = kSettingsSection;
    registry.ReadRecord(kSettingsValueName, record.bytes.data(), record.bytes.size());
  } catch (...) {
    // Settings that cannot be read leave the design values.
  }
  if (record.bytes[R::kSmtpServer] == 0) return;

  const auto text = [&](SettingsText c, std::size_t offset, std::size_t capacity) {
    controls.SetText(c, record.Text(offset, capacity));
  };
  const auto number = [&](SettingsText c, std::size_t offset) {
    controls.SetText(c, std::to_string(record.Integer(offset)));
  };
  const auto check = [&](SettingsCheck c, std::size_t offset) {
    controls.SetChecked(c, record.Flag(offset));
  };
  text(SettingsText::SMTPServer, R::kSmtpServer, R::kShortText);
  text(SettingsText::ToEdit, R::kMailTo, R::kShortText);
  text(SettingsText::FromEdit, R::kMailFrom, R::kShortText);
  number(SettingsText::FileCount500, R::kCountC);
  number(SettingsText::FileCount25, R::kCountB);
  number(SettingsText::FileCount1, R::kCountA);
  check(SettingsCheck::SendHELO, R::kSendHelo);
  check(SettingsCheck::SSLSMTP, R::kSmtpSsl);
  number(SettingsText::SleepInterval, R::kSmtpPause);
  number(SettingsText::MaxEdit, R::kSmtpMaxThreads);
  number(SettingsText::MaxConn, R::kHttpMaxThreads);
  number(SettingsText::CountEdit, R::kHttpCount);
  number(SettingsText::HSleepInterval, R::kHttpPause);
  text(SettingsText::HostEdit, R::kHttpHost, R::kShortText);
  text(SettingsText::URLEdit, R::kHttpUri, R::kShortText);
  check(SettingsCheck::HTTPSSL, R::kHttpSsl);
  check(SettingsCheck::FilesBox, R::kSendFolder);
  text(SettingsText::FolderEdit, R::kFolder, R::kLongText);
  check(SettingsCheck::MultiCPU, R::kMultiCpu);
}

void SaveSettings(SettingsRecord& record, TAdvancedRegistry& registry,
                  const SettingsControls& controls) {
  // Parsed into a copy first: a bad number leaves the record as it was.
  SettingsRecord next = record;
  const auto text = [&](SettingsText c, std::size_t offset, std::size_t capacity) {
    next.SetText(offset, capacity, CutCharacters(controls.Text(c), R::kLongText));
  };
  const auto number = [&](SettingsText c, std::size_t offset) {
    next.SetInteger(offset, StrToInt(controls.Text(c)));
  };
  const auto check = [&](SettingsCheck c, std::size_t offset) {
    next.SetFlag(offset, controls.Checked(c));
  };
  text(SettingsText::SMTPServer, R::kSmtpServer, R::kShortText);
  text(SettingsText::ToEdit, R::kMailTo, R::kShortText);
  text(SettingsText::FromEdit, R::kMailFrom, R::kShortText);
  number(SettingsText::FileCount500, R::kCountC);
  number(SettingsText::FileCount25, R::kCountB);
  number(SettingsText::FileCount1, R::kCountA);
  check(SettingsCheck::SendHELO, R::kSendHelo);
  check(SettingsCheck::SSLSMTP, R::kSmtpSsl);
  number(SettingsText::SleepInterval, R::kSmtpPause);
  number(SettingsText::MaxEdit, R::kSmtpMaxThreads);
  number(SettingsText::MaxConn, R::kHttpMaxThreads);
  number(SettingsText::CountEdit, R::kHttpCount);
  number(SettingsText::HSleepInterval, R::kHttpPause);
  text(SettingsText::HostEdit, R::kHttpHost, R::kShortText);
  text(SettingsText::URLEdit, R::kHttpUri, R::kShortText);
  check(SettingsCheck::HTTPSSL, R::kHttpSsl);
  check(SettingsCheck::FilesBox, R::kSendFolder);
  text(SettingsText::FolderEdit, R::kFolder, R::kLongText);
  check(SettingsCheck::MultiCPU, R::kMultiCpu);
  record = next;
  try {
    registry.RegistryArea = kSettingsArea;
    registry.RegistrySection = kSettingsSection;
    registry.WriteRecord(kSettingsValueName, record.bytes.data(), record.bytes.size());
  } catch (...) {
    // A failed write is silent; the previous record stays as it was.
  }
}

}  // namespace brennick

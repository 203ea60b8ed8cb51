#include "window/settings_record.h"

#include <algorithm>
#include <optional>

#include "components/integer_text.h"

namespace brennick {
namespace {

// Latin-1 from UTF-8, at most `limit` characters; none when one of them is
// no Latin-1 character, or no UTF-8.
std::optional<std::string> ToLatin1(std::string_view utf8, std::size_t limit) {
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
    if (!valid || code > 0xFF) return std::nullopt;
    out += static_cast<char>(code);
    i += length;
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

using R = SettingsRecord;

// Every field of the record with its control, in the order both load and
// save go through them.
struct Field {
  enum Kind { kText, kNumber, kCheck } kind;
  SettingsText text;
  SettingsCheck check;
  std::size_t offset;
  std::size_t capacity;
};

constexpr Field Text(SettingsText c, std::size_t offset, std::size_t capacity) {
  return {Field::kText, c, SettingsCheck::SendHELO, offset, capacity};
}
constexpr Field Number(SettingsText c, std::size_t offset) {
  return {Field::kNumber, c, SettingsCheck::SendHELO, offset, 0};
}
constexpr Field Check(SettingsCheck c, std::size_t offset) {
  return {Field::kCheck, SettingsText::SMTPServer, c, offset, 0};
}

constexpr Field kFields[] = {
    Text(SettingsText::SMTPServer, R::kSmtpServer, R::kShortText),
    Text(SettingsText::ToEdit, R::kMailTo, R::kShortText),
    Text(SettingsText::FromEdit, R::kMailFrom, R::kShortText),
    Number(SettingsText::FileCount500, R::kCountC),
    Number(SettingsText::FileCount25, R::kCountB),
    Number(SettingsText::FileCount1, R::kCountA),
    Check(SettingsCheck::SendHELO, R::kSendHelo),
    Check(SettingsCheck::SSLSMTP, R::kSmtpSsl),
    Number(SettingsText::SleepInterval, R::kSmtpPause),
    Number(SettingsText::MaxEdit, R::kSmtpMaxThreads),
    Number(SettingsText::MaxConn, R::kHttpMaxThreads),
    Number(SettingsText::CountEdit, R::kHttpCount),
    Number(SettingsText::HSleepInterval, R::kHttpPause),
    Text(SettingsText::HostEdit, R::kHttpHost, R::kShortText),
    Text(SettingsText::URLEdit, R::kHttpUri, R::kShortText),
    Check(SettingsCheck::HTTPSSL, R::kHttpSsl),
    Check(SettingsCheck::FilesBox, R::kSendFolder),
    Text(SettingsText::FolderEdit, R::kFolder, R::kLongText),
    Check(SettingsCheck::MultiCPU, R::kMultiCpu),
};

}  // namespace

std::string SettingsRecord::Text(std::size_t offset, std::size_t capacity) const {
  std::string_view stored(reinterpret_cast<const char*>(&bytes[offset + 1]),
                          std::min<std::size_t>(bytes[offset], capacity));
  // A length past the characters written reaches the zeros behind them.
  stored = stored.substr(0, stored.find('\0'));
  return FromLatin1(stored);
}

bool SettingsRecord::SetText(std::size_t offset, std::size_t capacity, std::string_view utf8) {
  const std::optional<std::string> latin1 = ToLatin1(utf8, capacity);
  if (!latin1) return false;
  bytes[offset] = static_cast<std::uint8_t>(latin1->size());
  std::copy(latin1->begin(), latin1->end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset) + 1);
  return true;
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
  if (record.Text(R::kSmtpServer, R::kShortText).empty()) return;

  for (const Field& f : kFields) {
    switch (f.kind) {
      case Field::kText:
        controls.SetText(f.text, record.Text(f.offset, f.capacity));
        break;
      case Field::kNumber:
        controls.SetText(f.text, std::to_string(record.Integer(f.offset)));
        break;
      case Field::kCheck:
        controls.SetChecked(f.check, record.Flag(f.offset));
        break;
    }
  }
}

void SaveSettings(SettingsRecord& record, TAdvancedRegistry& registry,
                  const SettingsControls& controls) {
  // Parsed into a copy first: a bad number leaves the record as it was.
  SettingsRecord next = record;
  for (const Field& f : kFields) {
    switch (f.kind) {
      case Field::kText: {
        const std::string text = controls.Text(f.text);
        if (!next.SetText(f.offset, f.capacity, CutCharacters(text, R::kLongText))) {
          throw ESettingsText("'" + text +
                              "' cannot be kept: the settings hold Latin-1 characters only");
        }
        break;
      }
      case Field::kNumber:
        next.SetInteger(f.offset, StrToInt(controls.Text(f.text)));
        break;
      case Field::kCheck:
        next.SetFlag(f.offset, controls.Checked(f.check));
        break;
    }
  }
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

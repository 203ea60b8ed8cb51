#include "cli/json_fields.h"

#include <charconv>
#include <limits>
#include <stdexcept>

namespace brennick::json_field {
namespace {

// The value as the message shows it, cut short.
std::string Shown(const Json& value) {
  constexpr std::size_t kMostShown = 40;
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMostShown) text = text.substr(0, kMostShown) + "...";
  return text;
}

[[noreturn]] void Refuse(std::string_view name, const std::string& wanted, const Json& value) {
  throw std::invalid_argument("\"" + std::string(name) + "\" must be " + wanted + ", not " +
                              Shown(value));
}

std::string Range(std::int64_t least, std::int64_t most) {
  if (most == std::numeric_limits<std::int64_t>::max()) {
    return "a whole number of " + std::to_string(least) + " or more";
  }
  return "a whole number from " + std::to_string(least) + " to " + std::to_string(most);
}

}  // namespace

const Json* Find(const Json& object, std::string_view key) {
  if (!object.is_object()) throw std::invalid_argument("not a JSON object");
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const Json& At(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) throw std::invalid_argument("no \"" + std::string(key) + "\"");
  return *value;
}

std::int64_t Whole(const Json& value, std::string_view name, std::int64_t least,
                   std::int64_t most) {
  std::int64_t whole = 0;
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      Refuse(name, Range(least, most), value);
    }
    whole = static_cast<std::int64_t>(u);
  } else if (value.is_number_integer()) {
    whole = value.get<std::int64_t>();
  } else {
    Refuse(name, Range(least, most), value);
  }
  if (whole < least || whole > most) Refuse(name, Range(least, most), value);
  return whole;
}

std::uint64_t Count(const Json& value, std::string_view name) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  // A value made in memory rather than parsed is signed.
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  Refuse(name, "a whole number of 0 or more", value);
}

double Number(const Json& value, std::string_view name) {
  if (!value.is_number()) Refuse(name, "a number", value);
  return value.get<double>();
}

std::string Text(const Json& value, std::string_view name) {
  if (!value.is_string()) Refuse(name, "a text", value);
  return value.get<std::string>();
}

bool Flag(const Json& value, std::string_view name) {
  if (!value.is_boolean()) Refuse(name, "true or false", value);
  return value.get<bool>();
}

const Json& Object(const Json& value, std::string_view name) {
  if (!value.is_object()) Refuse(name, "an object", value);
  return value;
}

const Json& Array(const Json& value, std::string_view name) {
  if (!value.is_array()) Refuse(name, "a list", value);
  return value;
}

std::optional<std::int64_t> OptionalWhole(const Json& object, std::string_view key,
                                          std::int64_t least, std::int64_t most) {
  const Json* value = Find(object, key);
  if (value == nullptr) return std::nullopt;
  return Whole(*value, key, least, most);
}

std::optional<double> OptionalNumber(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) return std::nullopt;
  return Number(*value, key);
}

std::optional<std::string> OptionalText(const Json& object, std::string_view key) {
  const Json* value = Find(object, key);
  if (value == nullptr) return std::nullopt;
  return Text(*value, key);
}

int NumberKey(const std::string& text, std::string_view name) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("\"" + std::string(name) + "\" holds the key '" + text +
                                "', which is not a number");
  }
  return value;
}

}  // namespace brennick::json_field

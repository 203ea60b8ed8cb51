#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace brennick {

// Strict readers of the fields of a result file. A whole number is a JSON
// integer (not 1.5, not "1"); each refusal throws std::invalid_argument
// naming the field and the value, so that a reader of a malformed file says
// which field of which line is wrong instead of taking a wrapped or cut value.
namespace json_field {

using Json = nlohmann::ordered_json;

// The member `key` of `object`, or none; throws when `object` is no object.
const Json* Find(const Json& object, std::string_view key);
// The same, required.
const Json& At(const Json& object, std::string_view key);

// `value` as a whole number from `least` to `most`; `name` for the message.
std::int64_t Whole(const Json& value, std::string_view name, std::int64_t least = 0,
                   std::int64_t most = INT64_MAX);
// A count: a whole number of 0 or more, up to 2^64 - 1.
std::uint64_t Count(const Json& value, std::string_view name);
// Any number.
double Number(const Json& value, std::string_view name);
std::string Text(const Json& value, std::string_view name);
bool Flag(const Json& value, std::string_view name);
// `value` itself, when it is an object (or an array).
const Json& Object(const Json& value, std::string_view name);
const Json& Array(const Json& value, std::string_view name);

// The member, read as above; none when absent.
std::optional<std::int64_t> OptionalWhole(const Json& object, std::string_view key,
                                          std::int64_t least = 0, std::int64_t most = INT64_MAX);
std::optional<double> OptionalNumber(const Json& object, std::string_view key);
std::optional<std::string> OptionalText(const Json& object, std::string_view key);

// A key of a map of numbers ("200", "10061"), as an int.
int NumberKey(const std::string& text, std::string_view name);

}  // namespace json_field
}  // namespace brennick

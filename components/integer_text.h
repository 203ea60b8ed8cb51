#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brennick {

// The conversion failure of a numeric field.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A signed 32-bit decimal integer; leading blanks and one sign are accepted.
// Throws EConvertError "'<text>' is not a valid integer value" otherwise.
std::int32_t StrToInt(std::string_view text);

// The same, without throwing: false leaves `value` untouched.
bool TryStrToInt(std::string_view text, std::int32_t& value);

}  // namespace brennick

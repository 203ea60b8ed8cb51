#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace brennick {

inline constexpr std::string_view kPositive = "a positive number";
inline constexpr std::string_view kNotNegative = "0 or more";

// What an option's whole number must be.
struct NumberRule {
  std::string_view option;
  std::int32_t minimum;
  std::string_view requirement;  // `minimum` in words
  std::int32_t maximum = std::numeric_limits<std::int32_t>::max();
};

// A whole number as typed, as the window takes it (blanks before it, one
// sign): why it fails its rule, naming the option, or none with `value` set.
std::optional<std::string> NumberProblem(const NumberRule& rule, const std::string& text,
                                         std::int32_t& value);

}  // namespace brennick

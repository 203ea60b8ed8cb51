#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace brennick {

// A whole number with its unit: "500ms", "30s", "5m", "2h". None for
// anything else, a bare number included, or more than a year.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

}  // namespace brennick

#include "cli/duration_text.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <utility>

namespace brennick {
namespace {

using std::chrono::milliseconds;

// "ms" before "m", so that the longer unit wins.
constexpr std::array<std::pair<std::string_view, std::int64_t>, 4> kUnits{{
    {"ms", 1},
    {"s", 1000},
    {"m", 60 * 1000},
    {"h", 60 * 60 * 1000},
}};
constexpr std::int64_t kMostMs = std::int64_t{366} * 24 * 60 * 60 * 1000;

}  // namespace

std::optional<milliseconds> ParseDuration(std::string_view text) {
  for (const auto& [unit, ms] : kUnits) {
    if (!text.ends_with(unit)) continue;
    const std::string_view number = text.substr(0, text.size() - unit.size());
    if (number.empty() || number.front() < '0' || number.front() > '9') return std::nullopt;
    std::int64_t value = 0;
    const char* end = number.data() + number.size();
    const auto [ptr, error] = std::from_chars(number.data(), end, value);
    if (error != std::errc() || ptr != end || value > kMostMs / ms) return std::nullopt;
    return milliseconds(value * ms);
  }
  return std::nullopt;
}

}  // namespace brennick

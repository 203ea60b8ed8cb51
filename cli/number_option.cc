#include "cli/number_option.h"

#include <algorithm>
#include <cctype>

#include "components/integer_text.h"

namespace brennick {
namespace {

// Digits after blanks and a sign, too many for 32 bits.
bool AllDigits(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

std::optional<std::string> NumberProblem(const NumberRule& rule, const std::string& text,
                                         std::int32_t& value) {
  const std::string option(rule.option);
  const std::string not_text = ", not '" + text + "'";
  std::int32_t parsed = 0;
  if (!TryStrToInt(text, parsed)) {
    if (!AllDigits(text)) return option + " must be a whole number" + not_text;
    // Too far from zero for 32 bits: past the rule's bound on that side.
    parsed = text.find('-') == std::string::npos ? std::numeric_limits<std::int32_t>::max()
                                                 : std::numeric_limits<std::int32_t>::min();
    if (parsed >= rule.maximum) {
      return option + " must be at most " + std::to_string(rule.maximum) + not_text;
    }
  }
  if (parsed < rule.minimum) return option + " must be " + std::string(rule.requirement) + not_text;
  if (parsed > rule.maximum) {
    return option + " must be at most " + std::to_string(rule.maximum) + not_text;
  }
  value = parsed;
  return std::nullopt;
}

}  // namespace brennick

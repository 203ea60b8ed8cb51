#include "cli/duration_text.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

TEST(DurationText, AWholeNumberWithItsUnit) {
  struct Case {
    std::string text;
    std::optional<long long> ms;
  };
  const std::vector<Case> cases = {
      {"500ms", 500},
      {"30s", 30000},
      {"5m", 300000},
      {"2h", 7200000},
      {"0s", 0},
      {"1ms", 1},
      {"8784h", 31622400000LL},
      {"", std::nullopt},
      {"30", std::nullopt},
      {"s", std::nullopt},
      {"-1s", std::nullopt},
      {"+1s", std::nullopt},
      {"1.5s", std::nullopt},
      {"1 s", std::nullopt},
      {" 1s", std::nullopt},
      {"1S", std::nullopt},
      {"1d", std::nullopt},
      {"8785h", std::nullopt},
      {"99999999999999999999s", std::nullopt},
      {"1sm", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = ParseDuration(c.text);
    ASSERT_EQ(parsed.has_value(), c.ms.has_value()) << "'" << c.text << "'";
    if (parsed) {
      EXPECT_EQ(parsed->count(), *c.ms) << c.text;
    }
  }
}

}  // namespace
}  // namespace brennick

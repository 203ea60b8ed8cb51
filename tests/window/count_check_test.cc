#include "window/count_check.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "window/form_start.h"

namespace brennick {
namespace {

// Counts a run cannot count are refused by name; a count that is no
// integer is left to the start, which fails at its own step.
TEST(UncountableProblem, NamesTheFieldOfACountNoRunCanCount) {
  const struct {
    const char* name;
    const char* a;
    const char* b;
    const char* c;
    bool folder;
    std::optional<std::string> problem;
  } rows[] = {
      {"the design's counts", "350", "100", "50", false, std::nullopt},
      {"all zero", "0", "0", "0", false, std::nullopt},
      {"a negative File A", "-5", "10", "0", false,
       "File A is -5: a count is a number of items, from 0 to 2147483647."},
      {"a negative File C behind a good B", "1", "2", "-1", false,
       "File C is -1: a count is a number of items, from 0 to 2147483647."},
      {"in folder mode too", "0", "-2147483648", "0", true,
       "File B is -2147483648: a count is a number of items, from 0 to 2147483647."},
      {"the most a run counts", "2147483646", "1", "0", false, std::nullopt},
      {"one more", "2147483647", "1", "0", false,
       "File A, File B and File C come to 2147483648 items: a run counts at most 2147483647."},
      {"all three at the most", "2147483647", "2147483647", "2147483647", false,
       "File A, File B and File C come to 6442450941 items: a run counts at most 2147483647."},
      {"no integer, left to the start", "-5", "", "10", false, std::nullopt},
  };
  for (const auto& row : rows) {
    SmtpPage page;
    page.FileCount1 = row.a;
    page.FileCount25 = row.b;
    page.FileCount500 = row.c;
    page.FilesBox = row.folder;
    EXPECT_EQ(UncountableProblem(SmtpPlanOf(page)), row.problem) << row.name;
  }

  const struct {
    const char* count;
    std::optional<std::string> problem;
  } http_rows[] = {
      {"300", std::nullopt},
      {"2147483647", std::nullopt},
      {"-5", "Count is -5: a count is a number of items, from 0 to 2147483647."},
      {"x", std::nullopt},
  };
  for (const auto& row : http_rows) {
    HttpPage page;
    page.CountEdit = row.count;
    EXPECT_EQ(UncountableProblem(HttpPlanOf(page)), row.problem) << row.count;
  }
}

}  // namespace
}  // namespace brennick

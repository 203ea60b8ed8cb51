#include "window/count_check.h"

#include <cstdint>
#include <limits>
#include <utility>

namespace brennick {
namespace {

std::optional<std::string> Negative(const char* field, std::int32_t count) {
  if (count >= 0) return std::nullopt;
  return std::string(field) + " is " + std::to_string(count) +
         ": a count is a number of items, from 0 to 2147483647.";
}

}  // namespace

std::optional<std::string> UncountableProblem(const SmtpRunPlan& plan) {
  const auto a = plan.count_a.Value();
  const auto b = plan.count_b.Value();
  const auto c = plan.count_c.Value();
  if (!a || !b || !c) return std::nullopt;
  for (const auto& [field, count] : {std::pair{"File A", *a}, {"File B", *b}, {"File C", *c}}) {
    if (auto problem = Negative(field, count)) return problem;
  }
  const std::int64_t total = std::int64_t{*a} + *b + *c;
  if (total <= std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  return "File A, File B and File C come to " + std::to_string(total) +
         " items: a run counts at most 2147483647.";
}

std::optional<std::string> UncountableProblem(const HttpRunPlan& plan) {
  const auto count = plan.count.Value();
  return count ? Negative("Count", *count) : std::nullopt;
}

}  // namespace brennick

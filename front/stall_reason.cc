#include "front/stall_reason.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "front/error_text.h"

namespace brennick {
namespace {

// The errors a tooltip names, the most frequent: it is no report.
constexpr std::size_t kErrorsNamed = 2;

}  // namespace

std::string StallReason(const RunTotals& totals, const StatisticsSnapshot& statistics,
                        std::int32_t failures_in_a_row, std::int32_t thread_limit,
                        const std::map<int, std::string>& tls_reasons) {
  std::vector<std::string> parts;
  if (thread_limit < 1) {
    parts.push_back("Max Threads is " + std::to_string(thread_limit) +
                    ": not one client may run at once");
  }
  for (const auto& [file, error] : totals.message_file_failures) {
    parts.push_back("cannot open message file '" + file + "': " + std::strerror(error));
  }
  std::vector<std::pair<ErrorKey, std::uint64_t>> errors;
  for (const auto& [key, count] : statistics.errors) {
    // Said once already, with the file's name.
    if (key.kind == OutcomeKind::kFileUnreadable && !totals.message_file_failures.empty()) continue;
    errors.emplace_back(key, count);
  }
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (errors.size() > kErrorsNamed) errors.resize(kErrorsNamed);
  for (const auto& [key, count] : errors) {
    parts.push_back(ErrorText(key, tls_reasons) + " \u00d7 " + std::to_string(count));
  }
  if (totals.dispatch_failures > 0) {
    parts.push_back("dispatch failures: " + std::to_string(totals.dispatch_failures) +
                    " (no memory, fiber or thread for a client)");
  }
  if (parts.empty()) parts.emplace_back("its clients ended before their items were done");

  std::string why = "No client is left";
  if (thread_limit < 1) why = "No client could start";
  if (failures_in_a_row > 0) why = std::to_string(failures_in_a_row) + " connects in a row failed";
  std::string reason = why + ", with " + std::to_string(totals.finished) + " of " +
                       std::to_string(totals.target) + " items done:";
  for (const std::string& part : parts) reason += "\n" + part;
  return reason;
}

}  // namespace brennick

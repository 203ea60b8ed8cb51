#include "runtime/mapping_limit.h"

#include <charconv>

#include "net/regular_file.h"

namespace brennick {
namespace {

// A stack and its guard page are a mapping each. The margin covers the
// program's own: libraries, the loops' threads and their heaps.
constexpr std::int64_t kMappingsPerClient = 2;
constexpr std::int64_t kOwnMappings = 1000;

std::optional<std::int64_t> MostMappings() {
  std::string text;
  if (ReadRegularFile("/proc/sys/vm/max_map_count", 64, text)) return std::nullopt;
  std::int64_t most = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), most);
  if (error != std::errc() || most <= 0) return std::nullopt;
  return most;
}

}  // namespace

std::optional<std::string> MappingProblem(std::int64_t clients, std::string_view lower) {
  const auto most = MostMappings();
  const std::int64_t needed = clients * kMappingsPerClient + kOwnMappings;
  if (!most || needed <= *most) return std::nullopt;
  return std::to_string(clients) + " clients at once need " + std::to_string(needed) +
         " memory mappings (" + std::to_string(kMappingsPerClient) +
         " each, a stack and its guard page, and " + std::to_string(kOwnMappings) +
         "), but vm.max_map_count allows " + std::to_string(*most) + ": lower " +
         std::string(lower) + " or raise it (sysctl -w vm.max_map_count=" + std::to_string(needed) +
         ")";
}

}  // namespace brennick

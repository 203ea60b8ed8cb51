#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brennick {

// Says when `clients` at once, each on a stack of its own with a guard page
// below it, need more memory mappings than vm.max_map_count allows; `lower`
// names what the user lowers ("--threads").
std::optional<std::string> MappingProblem(std::int64_t clients, std::string_view lower);

}  // namespace brennick

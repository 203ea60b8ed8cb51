#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brennick {

// Raises the soft limit of open files to the hard one, as far as the
// system lets it.
void RaiseDescriptorLimit();

// Raises the limit, then says when `clients` at once, holding `files`
// message files open between them, still ask for more descriptors than it
// allows; `lower` names what the user lowers ("--threads").
std::optional<std::string> DescriptorProblem(std::int64_t clients, std::int64_t files,
                                             std::string_view lower);

}  // namespace brennick

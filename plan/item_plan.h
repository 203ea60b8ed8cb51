#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plan/run_state.h"

namespace brennick {

// The message file of plan position `position` (from 0), or none once the
// plan is used up: File C for CountC items, then B, then A; in folder mode
// one item per listed file.
std::optional<std::string> PlanItem(const RunParameters& parameters, bool folder_mode,
                                    std::int32_t position);

// A folder text as the folder mode lists it: completed with a separator.
// The design's Windows-style trailing backslash counts as that separator.
std::string FolderPathForListing(std::string_view folder_text);

// Every file of the folder, not recursive: subfolders and names beginning
// with "." are skipped, hidden files are not. Sorted by name, since the
// platform's directory order is arbitrary. Empty when it cannot be listed.
std::vector<std::string> ListFolder(const std::string& folder_path);

}  // namespace brennick

#pragma once

#include <string>
#include <vector>

#include "cli/cli_options.h"

namespace brennick {

// The arguments after `merge` and after `report`.
ParsedCommand ParseMergeCommand(const std::vector<std::string>& args);
ParsedCommand ParseReportCommand(const std::vector<std::string>& args);

}  // namespace brennick

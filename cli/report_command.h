#pragma once

#include <string>
#include <vector>

#include "cli/result_file.h"

namespace brennick {

// One self-contained HTML page of a result: the plots as inline SVG and the
// summary as tables, with no script and nothing fetched from anywhere.
std::string ReportHtml(const ResultFile& result, const std::vector<std::string>& sources);

// `brennick-cli report FILE... -o PAGE`: the files (merged when several)
// as one page; returns the exit code.
int RunReportCommand(const std::vector<std::string>& args);

}  // namespace brennick

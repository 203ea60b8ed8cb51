#include "cli/file_command_options.h"

#include <CLI/CLI.hpp>

#include "cli/option_errors.h"

namespace brennick {
namespace {

constexpr std::string_view kMergeUsage =
    "usage: brennick-cli merge [--partial] FILE... > merged.jsonl";
constexpr std::string_view kReportUsage =
    "usage: brennick-cli report FILE... [--partial] [--baseline FILE] -o report.html";

constexpr std::string_view kMergeHelp =
    "\n\nMerges the result files (--out) of the shards of one run into one result file\n"
    "on standard output: counters summed, histograms added, the seconds aligned by\n"
    "the wall clock.\n\n"
    "options:\n"
    "  --partial           merge the shards that are there when some are missing,\n"
    "                      and mark the result partial\n"
    "  -h, --help          this help\n\n"
    "exit status: 0 merged, 2 files that are not the shards of one run, 4 result not\n"
    "written\n";

constexpr std::string_view kReportHelp =
    "\n\nMakes one self-contained HTML page of result files (--out), merged first when\n"
    "there are several.\n\n"
    "options:\n"
    "  -o, --output PAGE   the page to write (required)\n"
    "  --baseline FILE     draw a result file beside the run, to compare\n"
    "  --partial           merge the shards that are there when some are missing\n"
    "  -h, --help          this help\n\n"
    "exit status: 0 written, 2 files that cannot be shown, 4 page not written\n";

// One line, without the load commands' usage below it.
ParsedCommand Refused(std::string message) {
  ParsedCommand result;
  result.error = std::move(message);
  result.show_usage = false;
  return result;
}

ParsedCommand Help(std::string_view usage, std::string_view help) {
  ParsedCommand result;
  result.info = std::string(usage) + std::string(help);
  return result;
}

// Parses `args` into `app`'s options: none on success, else what to do instead.
std::optional<ParsedCommand> Parse(CLI::App& app, const std::vector<std::string>& args,
                                   std::string_view usage, std::string_view help) {
  app.set_help_flag();
  app.allow_extras();
  app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); });
  try {
    std::vector<std::string> reversed = Reversed(args);
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Help(usage, help);
  } catch (const CLI::ParseError& error) {
    return Refused(ParseErrorText(error));
  }
  if (const std::string unknown = UnknownArgument(app); !unknown.empty()) {
    return Refused("unknown option '" + unknown + "'");
  }
  return std::nullopt;
}

}  // namespace

ParsedCommand ParseMergeCommand(const std::vector<std::string>& args) {
  MergeOptions merge;
  CLI::App app;
  app.add_flag("--partial", merge.partial);
  // Files come after "--" too, for a name that begins with a dash.
  app.add_option("files", merge.files);
  if (auto refused = Parse(app, args, kMergeUsage, kMergeHelp)) return std::move(*refused);
  if (merge.files.empty()) return Refused("no result files to merge");
  ParsedCommand result;
  result.merge = std::move(merge);
  return result;
}

ParsedCommand ParseReportCommand(const std::vector<std::string>& args) {
  ReportOptions report;
  CLI::App app;
  const std::vector<std::string> names = {"-o",        "--output", "--baseline",
                                          "--partial", "-h",       "--help"};
  app.add_option("-o,--output", report.output)->check(NotAnOption(names));
  app.add_option_function<std::string>(
         "--baseline", [&report](const std::string& path) { report.baseline = path; })
      ->check(NotAnOption(names));
  app.add_flag("--partial", report.partial);
  app.add_option("files", report.files);
  if (auto refused = Parse(app, args, kReportUsage, kReportHelp)) return std::move(*refused);
  if (report.files.empty() || report.output.empty()) return Refused(std::string(kReportUsage));
  ParsedCommand result;
  result.report = std::move(report);
  return result;
}

}  // namespace brennick

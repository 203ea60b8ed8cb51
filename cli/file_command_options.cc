#include "cli/file_command_options.h"

#include <CLI/CLI.hpp>

#include "cli/command_docs.h"
#include "cli/command_examples.h"
#include "cli/option_errors.h"

namespace brennick {
namespace {

constexpr std::string_view kMergeSynopsis = "brennick-cli merge [--partial] FILE... > merged.jsonl";
constexpr std::string_view kReportSynopsis =
    "brennick-cli report FILE... [--partial] [--baseline FILE] -o report.html";

constexpr std::string_view kMergeAbout =
    "Merges the result files (--out) of the shards of one run into one result file\n"
    "on standard output: counters summed, histograms added, the seconds aligned by\n"
    "the wall clock.\n";
constexpr std::string_view kMergeExit =
    "exit status: 0 merged, 2 files that are not the shards of one run, 4 result not\n"
    "written\n";

constexpr std::string_view kReportAbout =
    "Makes one self-contained HTML page of result files (--out), merged first when\n"
    "there are several.\n";
constexpr std::string_view kReportExit =
    "exit status: 0 written, 2 files that cannot be shown, 4 page not written\n";

std::vector<OptionEntry> MergeOptionTable() {
  return {{"--partial", "",
           "merge the shards that are there when some are missing, and mark the result partial",
           ""}};
}

std::vector<OptionEntry> ReportOptionTable() {
  return {{"-o, --output", "PAGE", "the page to write (required)", ""},
          {"--baseline", "FILE", "draw a result file beside the run, to compare", ""},
          {"--partial", "", "merge the shards that are there when some are missing", ""}};
}

std::string Usage(std::string_view synopsis) { return "usage: " + std::string(synopsis); }

std::string HelpText(std::string_view command, std::string_view about,
                     const std::vector<OptionEntry>& options, std::string_view exit_status) {
  return "\n\n" + std::string(about) + "\noptions:\n" + OptionLines(options) +
         "  -h, --help          this help\n\n" + ExampleLines(command) + std::string(exit_status);
}

// One line, without the load commands' usage below it.
ParsedCommand Refused(std::string message) {
  ParsedCommand result;
  result.error = std::move(message);
  result.show_usage = false;
  return result;
}

ParsedCommand Help(const std::string& usage, const std::string& help) {
  ParsedCommand result;
  result.info = usage + help;
  return result;
}

// Parses `args` into `app`'s options: none on success, else what to do instead.
std::optional<ParsedCommand> Parse(CLI::App& app, const std::vector<std::string>& args,
                                   const std::string& usage, const std::string& help) {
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
    return Refused(UnknownOptionText(unknown, OptionNames(app)));
  }
  return std::nullopt;
}

}  // namespace

std::vector<CommandEntry> FileCommandEntries() {
  return {{"merge", std::string(kMergeSynopsis), std::string(kMergeAbout), std::string(kMergeExit)},
          {"report", std::string(kReportSynopsis), std::string(kReportAbout),
           std::string(kReportExit)}};
}

std::vector<OptionGroup> FileCommandOptionGroups() {
  return {{"merge", {"merge"}, MergeOptionTable()}, {"report", {"report"}, ReportOptionTable()}};
}

ParsedCommand ParseMergeCommand(const std::vector<std::string>& args) {
  MergeOptions merge;
  CLI::App app;
  app.add_flag("--partial", merge.partial);
  // Files come after "--" too, for a name that begins with a dash.
  app.add_option("files", merge.files);
  if (auto refused = Parse(app, args, Usage(kMergeSynopsis),
                           HelpText("merge", kMergeAbout, MergeOptionTable(), kMergeExit)))
    return std::move(*refused);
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
  if (auto refused = Parse(app, args, Usage(kReportSynopsis),
                           HelpText("report", kReportAbout, ReportOptionTable(), kReportExit)))
    return std::move(*refused);
  if (report.files.empty() || report.output.empty()) return Refused(Usage(kReportSynopsis));
  ParsedCommand result;
  result.report = std::move(report);
  return result;
}

}  // namespace brennick

#pragma once

#include <string>
#include <vector>

namespace brennick {

// An option as the help lists it; the man page and the completion read the same.
struct OptionEntry {
  std::string names;  // "--out", or "-o, --output"
  std::string value;  // what the value stands for; empty for a switch
  std::string help;
  std::string default_text;  // empty: none to show
};

// Options that some of the commands take, in the order their help lists them.
struct OptionGroup {
  std::string title;
  std::vector<std::string> commands;
  std::vector<OptionEntry> options;
};

struct CommandEntry {
  std::string name;
  std::string synopsis;
  std::string about;        // a paragraph, broken into lines
  std::string exit_status;  // "exit status: ..." as the help ends
};

// The commands of the command line and their options, load commands first.
std::vector<CommandEntry> CommandEntries();
std::vector<OptionGroup> OptionGroups();

// Those of `command`, in help order; with "-h, --help" listed by the help itself.
std::vector<OptionEntry> OptionsOf(const std::string& command);

// The help's option lines: name and value, the help from a fixed column.
std::string OptionLines(const std::vector<OptionEntry>& options);

// The file commands' part of the tables (merge, report).
std::vector<CommandEntry> FileCommandEntries();
std::vector<OptionGroup> FileCommandOptionGroups();

std::string VersionText();

}  // namespace brennick

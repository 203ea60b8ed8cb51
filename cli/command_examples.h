#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brennick {

// A command line as typed, and what it does: the help's examples and the
// man page's EXAMPLES are both this table.
struct CommandExample {
  std::string_view command_line;
  std::string_view what;
};

// Those of `command` (smtp, http, merge, report), in the order shown.
std::vector<CommandExample> ExamplesOf(std::string_view command);

// The help's "examples:" block of `command`, ending with a blank line.
std::string ExampleLines(std::string_view command);

}  // namespace brennick

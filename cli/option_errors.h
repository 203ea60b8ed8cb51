#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace brennick {

// Refuses an option's value that is itself one of `names`: `--host --json`
// is a missing host, not a host named "--json".
CLI::Validator NotAnOption(const std::vector<std::string>& names);

// What a parse failure says, naming the option: "option --host needs a value".
std::string ParseErrorText(const CLI::ParseError& error);

// The first argument nothing took, as the refusal names it; empty when none.
std::string UnknownArgument(const CLI::App& app);

// CLI11 takes the arguments last first.
std::vector<std::string> Reversed(const std::vector<std::string>& args);

}  // namespace brennick

#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace brennick {

// Refuses an option's value that is itself one of `names`: `--host --json`
// is a missing host, not a host named "--json".
CLI::Validator NotAnOption(const std::vector<std::string>& names);

// What a parse failure says, naming the option: "option --host needs a value".
std::string ParseErrorText(const CLI::ParseError& error);

// The first argument nothing took, as the refusal names it; empty when none.
std::string UnknownArgument(const CLI::App& app);

// "unknown option '--thread': did you mean --threads?": the nearest of
// `names` by spelling, or the one that other load tools' users type for it.
std::string UnknownOptionText(const std::string& unknown, const std::vector<std::string>& names);

// The names of `app`'s options, "--output" and "-o".
std::vector<std::string> OptionNames(const CLI::App& app);

// The nearest of `words` to `typed` by spelling, if any is near; "".
std::string NearestWord(std::string_view typed, const std::vector<std::string>& words);

// CLI11 takes the arguments last first.
std::vector<std::string> Reversed(const std::vector<std::string>& args);

}  // namespace brennick

#include "cli/option_errors.h"

#include <algorithm>

namespace brennick {

CLI::Validator NotAnOption(const std::vector<std::string>& names) {
  return CLI::Validator(
      [names](const std::string& value) -> std::string {
        const std::string name = value.substr(0, value.find('='));
        if (std::find(names.begin(), names.end(), name) == names.end()) return {};
        return "needs a value, not the option " + value;
      },
      "", "not an option");
}

std::string ParseErrorText(const CLI::ParseError& error) {
  std::string text = error.what();
  const std::size_t colon = text.find(": ");
  const std::string option = colon == std::string::npos ? text : text.substr(0, colon);
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    return "option " + option + " needs a value";
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr && colon != std::string::npos) {
    return "option " + option + " " + text.substr(colon + 2);
  }
  return text;
}

std::string UnknownArgument(const CLI::App& app) {
  const std::vector<std::string> rest = app.remaining();
  return rest.empty() ? std::string() : rest.front();
}

std::vector<std::string> Reversed(const std::vector<std::string>& args) {
  return {args.rbegin(), args.rend()};
}

}  // namespace brennick

#include "cli/option_errors.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace brennick {
namespace {

// The names wrk, h2load, ab and vegeta give the options that are called
// otherwise here; their short ones (-c, -n, -d, -H, -k, -m) are taken as they are.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kOtherToolsNames{{
    {"connections", "--threads"},
    {"concurrency", "--threads"},
    {"clients", "--threads"},
    {"requests", "--count"},
    {"max-concurrent-streams", "--streams"},
    {"data", "--body"},
    {"t", "--loops"},  // wrk's threads: each runs an event loop
    {"D", "--duration"},
}};

std::string_view WithoutDashes(std::string_view name) {
  return name.substr(std::min(name.find_first_not_of('-'), name.size()));
}

// Edits (insert, delete, replace, swap two neighbours) from `a` to `b`.
std::size_t Distance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  std::iota(d[0].begin(), d[0].end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t replace = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string NearestWord(std::string_view typed, const std::vector<std::string>& words) {
  const std::string_view core = WithoutDashes(typed);
  // A letter or two is near too many names to mean one.
  if (core.size() < 3) return {};
  // One slip in a short word, two in a longer one: more is another word.
  const std::size_t most = core.size() <= 4 ? 1 : 2;
  std::string nearest;
  std::size_t best = most + 1;
  std::string prefixed;
  std::size_t prefixes = 0;
  for (const std::string& word : words) {
    const std::string_view name = WithoutDashes(word);
    // A single letter is near every other: only a long name is suggested.
    if (name.size() < 2) continue;
    const std::size_t distance = Distance(core, name);
    if (distance < best) {
      best = distance;
      nearest = word;
    }
    if (core.size() >= 3 && name.starts_with(core)) {
      prefixed = word;
      ++prefixes;
    }
  }
  if (!nearest.empty()) return nearest;
  // "--keep" for "--keep-alive", when no other name begins so.
  return prefixes == 1 ? prefixed : std::string();
}

std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::string UnknownOptionText(const std::string& unknown, const std::vector<std::string>& names) {
  const std::string name = unknown.substr(0, unknown.find('='));
  std::string suggestion = NearestWord(name, names);
  const std::string_view core = WithoutDashes(name);
  for (const auto& [other, ours] : kOtherToolsNames) {
    if (!suggestion.empty() || other != core) continue;
    if (std::find(names.begin(), names.end(), ours) != names.end()) suggestion = ours;
  }
  std::string text = "unknown option '" + unknown + "'";
  if (!suggestion.empty()) text += ": did you mean " + suggestion + "?";
  return text;
}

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

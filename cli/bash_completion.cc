#include "cli/bash_completion.h"

#include <array>
#include <string_view>
#include <vector>

#include "cli/command_docs.h"

namespace brennick {
namespace {

// The values that name a file or a folder; any other value is typed.
bool NamesFile(std::string_view value) {
  return value == "FILE" || value == "PATH" || value == "PAGE";
}

// The options whose values are few enough to offer.
struct Choice {
  std::string_view option;
  std::string_view values;
};
constexpr std::array<Choice, 3> kChoices{
    {{"--auth", "PLAIN LOGIN"}, {"--out-format", "jsonl csv"}, {"--tls-min", "1.2 1.3"}}};

std::vector<std::string> Names(const OptionEntry& option) {
  std::vector<std::string> names;
  std::string_view rest = option.names;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(", ");
    names.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return names;
}

std::string Join(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

// One case arm: the command's options, those taking files, folders or other values.
std::string CommandArm(const CommandEntry& command) {
  std::vector<std::string> flags;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  std::vector<std::string> typed;
  for (const OptionEntry& option : OptionsOf(command.name)) {
    for (const std::string& name : Names(option)) {
      flags.push_back(name);
      if (option.value.empty()) continue;
      if (NamesFile(option.value)) {
        files.push_back(name);
      } else if (option.value == "DIR") {
        dirs.push_back(name);
      } else {
        typed.push_back(name);
      }
    }
  }
  flags.insert(flags.end(), {"-h", "--help"});
  // The file commands take their result files as arguments.
  const bool takes_files = command.name == "merge" || command.name == "report";
  return "    " + command.name + ")\n      flags='" + Join(flags) + "'\n      files=' " +
         Join(files) + " '\n      dirs=' " + Join(dirs) + " '\n      typed=' " + Join(typed) +
         " '\n      arguments=" + (takes_files ? "files" : "none") + "\n      ;;\n";
}

}  // namespace

std::string BashCompletion() {
  std::vector<std::string> commands;
  std::string arms;
  for (const CommandEntry& command : CommandEntries()) {
    commands.push_back(command.name);
    arms += CommandArm(command);
  }
  std::string choices;
  for (const Choice& choice : kChoices) {
    choices.append("    ").append(choice.option).append(")\n");
    choices.append("      mapfile -t COMPREPLY < <(compgen -W '").append(choice.values);
    choices.append("' -- \"$cur\")\n      return\n      ;;\n");
  }
  return "# bash completion for brennick-cli, made from its option tables\n"
         "# -*- shell-script -*-\n\n"
         "# File names the way bash-completion gives them, else as compgen does.\n"
         "_brennick_cli_files() {\n"
         "  if declare -F _filedir >/dev/null; then\n"
         "    _filedir \"$@\"\n"
         "    return\n"
         "  fi\n"
         "  compopt -o filenames 2>/dev/null\n"
         "  if [[ ${1-} == -d ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
         "  else\n"
         "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
         "  fi\n"
         "}\n\n"
         "_brennick_cli() {\n"
         "  local cur=${COMP_WORDS[COMP_CWORD]}\n"
         "  local prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "  COMPREPLY=()\n"
         "  # --opt=value: bash breaks the word at '=', as '--opt' '=' 'value', and\n"
         "  # puts what is offered after the '='.\n"
         "  local assigned=\n"
         "  if [[ $cur == = && $prev == --* ]]; then\n"
         "    cur='' assigned=1\n"
         "  elif [[ $prev == = ]] && ((COMP_CWORD > 2)) &&\n"
         "    [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then\n"
         "    prev=${COMP_WORDS[COMP_CWORD - 2]} assigned=1\n"
         "  fi\n"
         "  if ((COMP_CWORD == 1)); then\n"
         "    mapfile -t COMPREPLY < <(compgen -W '" +
         Join(commands) +
         " --help --version' -- \"$cur\")\n"
         "    return\n"
         "  fi\n"
         "  local flags files dirs typed arguments\n"
         "  case ${COMP_WORDS[1]} in\n" +
         arms +
         "    *) return ;;\n"
         "  esac\n"
         "  case $prev in\n" +
         choices +
         "  esac\n"
         "  if [[ $files == *\" $prev \"* ]]; then\n"
         "    _brennick_cli_files\n"
         "  elif [[ $dirs == *\" $prev \"* ]]; then\n"
         "    _brennick_cli_files -d\n"
         "  elif [[ $typed == *\" $prev \"* || -n $assigned ]]; then\n"
         "    return\n"
         "  elif [[ $cur == -* || $arguments != files ]]; then\n"
         "    mapfile -t COMPREPLY < <(compgen -W \"$flags\" -- \"$cur\")\n"
         "  else\n"
         "    _brennick_cli_files\n"
         "  fi\n"
         "}\n"
         "complete -F _brennick_cli brennick-cli\n";
}

}  // namespace brennick

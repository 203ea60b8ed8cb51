#include "cli/man_page.h"

#include <string_view>

#include "cli/command_docs.h"
#include "cli/command_examples.h"
#include "cli/message_defaults.h"
#include "plan/run_defaults.h"

namespace brennick {
namespace {

// Text as roff shows it: a dash stays a dash, a backslash a backslash, and
// no line is read as a request.
std::string Roff(std::string_view text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (line_start && (c == '.' || c == '\'')) out += "\\&";
    line_start = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

std::string Header(std::string_view name, std::string_view summary) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ".TH " + upper + " 1 \"\" \"" + VersionText() +
         "\" \"User Commands\"\n"
         // Option names are searched for as typed: no word is hyphenated.
         ".nh\n.ad l\n.SH NAME\n" +
         Roff(name) + " \\- " + Roff(summary) + "\n";
}

// "-o, --output PAGE" in bold and italics, as a tagged paragraph.
std::string OptionItem(const OptionEntry& option) {
  std::string tag;
  std::string_view names = option.names;
  while (!names.empty()) {
    const std::size_t comma = names.find(", ");
    if (!tag.empty()) tag += ", ";
    tag += "\\fB" + Roff(names.substr(0, comma)) + "\\fR";
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 2);
  }
  if (!option.value.empty()) tag += " \\fI" + Roff(option.value) + "\\fR";
  std::string text = ".TP\n" + tag + "\n" + Roff(option.help);
  if (!option.default_text.empty()) text += " (default: " + Roff(option.default_text) + ")";
  return text + "\n";
}

// The help's exit line without its "exit status: " label.
std::string ExitCodes(std::string_view exit_status) {
  constexpr std::string_view kLabel = "exit status: ";
  if (exit_status.starts_with(kLabel)) exit_status.remove_prefix(kLabel.size());
  return Roff(exit_status);
}

}  // namespace

std::string CommandLineManPage() {
  const std::vector<CommandEntry> commands = CommandEntries();
  std::string page = Header("brennick-cli", "load generator for SMTP and HTTP servers");
  page += ".SH SYNOPSIS\n.nf\n";
  for (const CommandEntry& command : commands) page += Roff(command.synopsis) + "\n";
  page += "brennick\\-cli \\-\\-version\n.fi\n";
  page +=
      ".SH DESCRIPTION\n"
      "\\fBbrennick\\-cli\\fR runs the load of the \\fBbrennick\\fR(1) window without a display: "
      "many client connections at once against one SMTP or HTTP server, with live figures on "
      "standard error and the result on standard output.\n"
      "Result files of several runs or shards are merged, and shown as one HTML page.\n"
      ".SH COMMANDS\n";
  for (const CommandEntry& command : commands) {
    page += ".SS " + command.name + "\n" + Roff(command.about);
  }
  page += ".SH OPTIONS\n";
  for (const OptionGroup& group : OptionGroups()) {
    page += ".SS \"Options of " + group.title + "\"\n";
    for (const OptionEntry& option : group.options) page += OptionItem(option);
  }
  page += ".SS \"Options of every command\"\n";
  page += OptionItem({"-h, --help", "", "print the command's help and exit", ""});
  page += OptionItem({"--version", "", "print the version and exit (without a command)", ""});
  page += ".SH \"EXIT STATUS\"\n";
  for (const CommandEntry& command : commands) {
    page += ".TP\n\\fB" + command.name + "\\fR\n" + ExitCodes(command.exit_status);
  }
  page +=
      ".SH ENVIRONMENT\n"
      ".TP\n\\fBBRENNICK_PASSWORD\\fR\n"
      "the password of \\fB\\-\\-auth\\fR when \\fB\\-\\-password\\-file\\fR is not given\n"
      ".SH FILES\n.TP\n\\fI" +
      Roff(ConfiguredDataFolder()) + "\\fR\nthe sample messages " + Roff(kDefaultFileA) + ", " +
      Roff(kDefaultFileB) + " and " + Roff(kDefaultFileC) +
      ", which \\fBsmtp\\fR sends when \\fB\\-\\-file\\-a\\fR, \\fB\\-\\-file\\-b\\fR or "
      "\\fB\\-\\-file\\-c\\fR is not given and the current folder holds no file of that "
      "name\n"
      ".SH EXAMPLES\n";
  for (const CommandEntry& command : commands) {
    for (const CommandExample& example : ExamplesOf(command.name)) {
      // As the help shows it: the line as typed, what it does below.
      page += ".TP\n\\fB" + Roff(example.command_line) + "\\fR\n" + Roff(example.what) + "\n";
    }
  }
  page += ".SH \"SEE ALSO\"\n\\fBbrennick\\fR(1)\n";
  return page;
}

std::string WindowManPage() {
  return Header("brennick", "load generator for SMTP and HTTP servers, in a window") +
         ".SH SYNOPSIS\n\\fBbrennick\\fR [\\fIQt options\\fR]\n"
         ".SH DESCRIPTION\n"
         "\\fBbrennick\\fR opens one window whose pages set up an SMTP or an HTTP run: many "
         "client connections at once against one server, with live figures while it lasts.\n"
         "Closing the window ends the program and its clients.\n"
         "The window takes no options of its own; Qt's standard ones, such as "
         "\\fB\\-platform\\fR, apply.\n"
         "Its settings are kept from one start to the next.\n"
         ".PP\n"
         "The same runs, without a display, are those of \\fBbrennick\\-cli\\fR(1).\n"
         ".SH \"EXIT STATUS\"\n"
         "0 when the window was closed; 2 when there is no display to open it on.\n"
         ".SH ENVIRONMENT\n"
         ".TP\n\\fBDISPLAY\\fR, \\fBWAYLAND_DISPLAY\\fR\n"
         "the display of the window; without either the program ends at once\n"
         ".TP\n\\fBQT_QPA_PLATFORM\\fR\n"
         "Qt's platform plugin, for instance \\fBoffscreen\\fR\n"
         ".SH FILES\n"
         ".TP\n\\fI$XDG_CONFIG_HOME/brennick/registry\\fR (else "
         "\\fI~/.config/brennick/registry\\fR)\n"
         "the entries of both pages, kept between runs\n"
         ".SH \"SEE ALSO\"\n\\fBbrennick\\-cli\\fR(1)\n";
}

}  // namespace brennick

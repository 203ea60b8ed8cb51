#include "cli/cli_options.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "components/integer_text.h"

namespace brennick {
namespace {

// The project's version, from the build.
constexpr std::string_view kVersionText = "Brennick " BRENNICK_VERSION;
constexpr std::string_view kDefaultUri = "/index.html";
constexpr std::string_view kExitText =
    "exit status: 0 Done, 1 Stalled, 2 bad options or message files, 130 Stopped by Ctrl+C\n";

using Apply = std::function<void(CliOptions&, const std::string&)>;

struct Option {
  std::string_view name;
  std::string_view value;  // what the value stands for; empty for a switch
  std::string_view help;
  std::string default_text;  // empty: none to show
  Apply apply;
};

// The defaults shown in the help are those of a fresh page, so they cannot drift.
std::vector<Option> SmtpOptions() {
  using S = std::string;
  const SmtpPage page;
  return {
      {"--server", "TEXT", "host, a.b.c.d or [ipv6], optional :port (required)", "port 25",
       [](CliOptions& o, const S& v) { o.smtp.SMTPServer = v; }},
      {"--from", "TEXT", "the MAIL From text, sent as typed", page.FromEdit,
       [](CliOptions& o, const S& v) { o.smtp.FromEdit = v; }},
      {"--to", "TEXT", "recipient list; the RCPT goes to its first ';' entry", page.ToEdit,
       [](CliOptions& o, const S& v) { o.smtp.ToEdit = v; }},
      {"--helo", "", "send HELO before MAIL", "off",
       [](CliOptions& o, const S&) { o.smtp.SendHELO = true; }},
      {"--tls", "", "the dialogue over TLS (port 465 by default)", "off",
       [](CliOptions& o, const S&) { o.smtp.SSLSMTP = o.live.ssl_smtp = true; }},
      {"--file-a", "PATH", "message file A", page.FileEdit1,
       [](CliOptions& o, const S& v) { o.smtp.FileEdit1 = v; }},
      {"--count-a", "N", "items of file A", page.FileCount1,
       [](CliOptions& o, const S& v) { o.smtp.FileCount1 = v; }},
      {"--file-b", "PATH", "message file B", page.FileEdit25,
       [](CliOptions& o, const S& v) { o.smtp.FileEdit25 = v; }},
      {"--count-b", "N", "items of file B", page.FileCount25,
       [](CliOptions& o, const S& v) { o.smtp.FileCount25 = v; }},
      {"--file-c", "PATH", "message file C", page.FileEdit500,
       [](CliOptions& o, const S& v) { o.smtp.FileEdit500 = v; }},
      {"--count-c", "N", "items of file C", page.FileCount500,
       [](CliOptions& o, const S& v) { o.smtp.FileCount500 = v; }},
      {"--folder", "DIR", "send every file of DIR once instead of the three files", "off",
       [](CliOptions& o, const S& v) {
         o.smtp.FilesBox = o.live.files_box = true;
         o.smtp.FolderEdit = v;
       }},
      {"--threads", "N", "client connections at once", page.MaxEdit,
       [](CliOptions& o, const S& v) { o.smtp.MaxEdit = v; }},
      {"--pause", "MS", "pause after each client start", page.SleepInterval,
       [](CliOptions& o, const S& v) { o.smtp.SleepInterval = v; }},
      {"--multi-cpu", "", "run on every processor; without it, on the first only", "off",
       [](CliOptions& o, const S&) { o.smtp.MultiCPU = true; }},
      {"--infinite", "", "start the run again each time it is done, until Ctrl+C", "off",
       [](CliOptions& o, const S&) { o.smtp.ShiftCtrlAlt = true; }},
  };
}

std::vector<Option> HttpOptions() {
  using S = std::string;
  const HttpPage page;
  return {
      {"--host", "TEXT", "host, a.b.c.d or [ipv6], optional :port (required)", "port 80",
       [](CliOptions& o, const S& v) { o.live.host = v; }},
      {"--uri", "TEXT", "the URI to GET, sent as typed", std::string(kDefaultUri),
       [](CliOptions& o, const S& v) { o.live.url = v; }},
      {"--tls", "", "HTTPS (port 443 by default)", "off",
       [](CliOptions& o, const S&) { o.live.http_ssl = true; }},
      {"--threads", "N", "client connections at once", page.MaxConn,
       [](CliOptions& o, const S& v) { o.http.MaxConn = v; }},
      {"--count", "N", "requests the run must finish", page.CountEdit,
       [](CliOptions& o, const S& v) { o.http.CountEdit = v; }},
      {"--pause", "MS", "pause after each client start", page.HSleepInterval,
       [](CliOptions& o, const S& v) { o.http.HSleepInterval = v; }},
  };
}

// The options of both commands; `timeout_text` receives --timeout as typed.
std::vector<Option> CommonOptions(std::string& timeout_text) {
  using S = std::string;
  return {
      {"--timeout", "MS", "every client wait, read and write",
       std::to_string(CliOptions{}.timeout_ms),
       [&timeout_text](CliOptions&, const S& v) { timeout_text = v; }},
      {"--json", "", "print the result as one JSON object", "off",
       [](CliOptions& o, const S&) { o.json = true; }},
      {"--ipv6", "", "connect over IPv6; an IPv4 literal still goes over IPv4", "off",
       [](CliOptions& o, const S&) { o.ipv6 = true; }},
      {"--dns-server", "TEXT",
       "with --ipv6: the DNS server of AAAA look-ups (a.b.c.d[:port] or a name)", "none",
       [](CliOptions& o, const S& v) { o.dns_server_list = v; }},
  };
}

std::string Synopsis(TestKind kind) {
  return kind == TestKind::kSmtp ? "brennick-cli smtp --server HOST[:PORT] [options]"
                                 : "brennick-cli http --host HOST[:PORT] [options]";
}

std::string OptionLines(const std::vector<Option>& options) {
  constexpr std::size_t kHelpColumn = 22;
  std::string text;
  for (const Option& option : options) {
    std::string line = "  " + std::string(option.name);
    if (!option.value.empty()) line += " " + std::string(option.value);
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    line += option.help;
    if (!option.default_text.empty()) line += " [" + option.default_text + "]";
    text += line + "\n";
  }
  return text;
}

std::string CommandHelp(TestKind kind) {
  std::string unused;  // the help parses nothing
  const bool smtp = kind == TestKind::kSmtp;
  return "usage: " + Synopsis(kind) + "\n\n" +
         (smtp ? "Sends mail: the files C first, then B, then A, each for its count, one item\n"
                 "per connection. Numbers are taken as typed, as in the window.\n"
               : "Runs one HTTP/1.0 GET per connection. Numbers are taken as typed, as in the\n"
                 "window.\n") +
         "\noptions [default]:\n" + OptionLines(smtp ? SmtpOptions() : HttpOptions()) +
         OptionLines(CommonOptions(unused)) + "  -h, --help          this help\n\n" +
         std::string(kExitText);
}

ParsedCommand Fail(std::string message) {
  ParsedCommand result;
  result.error = std::move(message);
  return result;
}

ParsedCommand Info(std::string text) {
  ParsedCommand result;
  result.info = std::move(text);
  return result;
}

}  // namespace

std::string UsageText() {
  return "usage: " + Synopsis(TestKind::kSmtp) + "\n       " + Synopsis(TestKind::kHttp) +
         "\n       brennick-cli --version\n\n"
         "'brennick-cli smtp --help' and 'brennick-cli http --help' list the options.\n";
}

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return Info(UsageText());
  if (args[0] == "--version") return Info(std::string(kVersionText) + "\n");

  CliOptions options;
  options.live.url = std::string(kDefaultUri);
  std::vector<Option> table;
  std::string required;
  if (args[0] == "smtp") {
    options.kind = TestKind::kSmtp;
    table = SmtpOptions();
    required = "--server";
  } else if (args[0] == "http") {
    options.kind = TestKind::kHttp;
    table = HttpOptions();
    required = "--host";
  } else {
    return Fail("unknown command '" + args[0] + "'");
  }
  std::string timeout_text;
  for (Option& option : CommonOptions(timeout_text)) table.push_back(std::move(option));

  bool required_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return Info(CommandHelp(options.kind));
    const Option* match = nullptr;
    for (const Option& option : table) {
      if (option.name == arg) match = &option;
    }
    if (match == nullptr) return Fail("unknown option '" + arg + "'");
    std::string value;
    if (!match->value.empty()) {
      if (i + 1 >= args.size()) return Fail("option " + arg + " needs a value");
      value = args[++i];
    }
    if (arg == required) required_given = true;
    match->apply(options, value);
  }

  if (!required_given) return Fail(required + " is required");
  if (!timeout_text.empty()) {
    std::int32_t timeout = 0;
    if (!TryStrToInt(timeout_text, timeout)) {
      return Fail("'" + timeout_text + "' is not a valid integer value");
    }
    if (timeout <= 0) return Fail("--timeout must be a positive number of milliseconds");
    options.timeout_ms = timeout;
  }
  ParsedCommand result;
  result.options = std::move(options);
  return result;
}

}  // namespace brennick

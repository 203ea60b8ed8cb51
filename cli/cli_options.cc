#include "cli/cli_options.h"

#include <functional>
#include <string_view>

#include "components/integer_text.h"

namespace brennick {
namespace {

using Apply = std::function<void(CliOptions&, const std::string&)>;

struct Option {
  std::string_view name;
  bool takes_value;
  Apply apply;
};

std::vector<Option> SmtpOptions() {
  using S = std::string;
  return {
      {"--server", true, [](CliOptions& o, const S& v) { o.smtp.SMTPServer = v; }},
      {"--from", true, [](CliOptions& o, const S& v) { o.smtp.FromEdit = v; }},
      {"--to", true, [](CliOptions& o, const S& v) { o.smtp.ToEdit = v; }},
      {"--helo", false, [](CliOptions& o, const S&) { o.smtp.SendHELO = true; }},
      {"--tls", false, [](CliOptions& o, const S&) { o.smtp.SSLSMTP = o.live.ssl_smtp = true; }},
      {"--file-a", true, [](CliOptions& o, const S& v) { o.smtp.FileEdit1 = v; }},
      {"--count-a", true, [](CliOptions& o, const S& v) { o.smtp.FileCount1 = v; }},
      {"--file-b", true, [](CliOptions& o, const S& v) { o.smtp.FileEdit25 = v; }},
      {"--count-b", true, [](CliOptions& o, const S& v) { o.smtp.FileCount25 = v; }},
      {"--file-c", true, [](CliOptions& o, const S& v) { o.smtp.FileEdit500 = v; }},
      {"--count-c", true, [](CliOptions& o, const S& v) { o.smtp.FileCount500 = v; }},
      {"--folder", true,
       [](CliOptions& o, const S& v) {
         o.smtp.FilesBox = o.live.files_box = true;
         o.smtp.FolderEdit = v;
       }},
      {"--threads", true, [](CliOptions& o, const S& v) { o.smtp.MaxEdit = v; }},
      {"--pause", true, [](CliOptions& o, const S& v) { o.smtp.SleepInterval = v; }},
      {"--multi-cpu", false, [](CliOptions& o, const S&) { o.smtp.MultiCPU = true; }},
      {"--infinite", false, [](CliOptions& o, const S&) { o.smtp.ShiftCtrlAlt = true; }},
  };
}

std::vector<Option> HttpOptions() {
  using S = std::string;
  return {
      {"--host", true, [](CliOptions& o, const S& v) { o.live.host = v; }},
      {"--uri", true, [](CliOptions& o, const S& v) { o.live.url = v; }},
      {"--tls", false, [](CliOptions& o, const S&) { o.live.http_ssl = true; }},
      {"--threads", true, [](CliOptions& o, const S& v) { o.http.MaxConn = v; }},
      {"--count", true, [](CliOptions& o, const S& v) { o.http.CountEdit = v; }},
      {"--pause", true, [](CliOptions& o, const S& v) { o.http.HSleepInterval = v; }},
  };
}

ParsedCommand Fail(std::string message) {
  ParsedCommand result;
  result.error = std::move(message);
  return result;
}

ParsedCommand Help() {
  ParsedCommand result;
  result.help = true;
  return result;
}

}  // namespace

std::string UsageText() {
  return "usage: brennick-cli smtp --server HOST[:PORT] [options]\n"
         "       brennick-cli http --host HOST[:PORT] [options]\n"
         "\n"
         "smtp options (numbers are taken as typed, as in the window):\n"
         "  --server TEXT       host, a.b.c.d or [ipv6], optional :port (required)\n"
         "  --from TEXT         MAIL From text, sent as typed\n"
         "  --to TEXT           recipient list; the first ';' entry gets the RCPT\n"
         "  --helo              send HELO before MAIL\n"
         "  --tls               run the dialogue over TLS (port 465 by default)\n"
         "  --file-a PATH --count-a N   message file A and its count (1k.dat, 350)\n"
         "  --file-b PATH --count-b N   message file B and its count (25k.dat, 100)\n"
         "  --file-c PATH --count-c N   message file C and its count (500k.dat, 50)\n"
         "  --folder DIR        send every file of DIR once instead of the three files\n"
         "  --threads N         client connections at once (40)\n"
         "  --pause MS          pause after each client start (50)\n"
         "  --multi-cpu         run on every processor (default: the first only)\n"
         "  --infinite          start the run again each time it is done, until Ctrl+C\n"
         "\n"
         "http options:\n"
         "  --host TEXT         host, a.b.c.d or [ipv6], optional :port (required)\n"
         "  --uri TEXT          the URI to GET, sent as typed (/index.html)\n"
         "  --tls               HTTPS (port 443 by default)\n"
         "  --threads N         client connections at once (10)\n"
         "  --count N           requests the run must finish (300)\n"
         "  --pause MS          pause after each client start (50)\n"
         "\n"
         "common options:\n"
         "  --timeout MS        every client wait, read and write (60000)\n"
         "  --json              print the result as one JSON object\n"
         "  --ipv6              connect over IPv6; IPv4 literals stay on IPv4\n"
         "  --dns-server TEXT   DNS server(s) for the IPv6 lookup of host names,\n"
         "                      ';'-separated, the first one asked (a.b.c.d[:port] or a name)\n"
         "\n"
         "exit status: 0 Done, 1 Stalled, 2 bad options, 130 Stopped by Ctrl+C\n";
}

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return Help();

  CliOptions options;
  options.live.url = "/index.html";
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
  table.push_back(
      {"--timeout", true, [&](CliOptions&, const std::string& v) { timeout_text = v; }});
  table.push_back({"--json", false, [](CliOptions& o, const std::string&) { o.json = true; }});
  table.push_back({"--ipv6", false, [](CliOptions& o, const std::string&) { o.ipv6 = true; }});
  table.push_back(
      {"--dns-server", true, [](CliOptions& o, const std::string& v) { o.dns_server_list = v; }});

  bool required_given = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return Help();
    const Option* match = nullptr;
    for (const Option& option : table) {
      if (option.name == arg) match = &option;
    }
    if (match == nullptr) return Fail("unknown option '" + arg + "'");
    std::string value;
    if (match->takes_value) {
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

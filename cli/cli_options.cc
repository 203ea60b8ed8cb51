#include "cli/cli_options.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string_view>

#include <CLI/CLI.hpp>

#include "cli/command_docs.h"
#include "cli/command_examples.h"
#include "cli/duration_text.h"
#include "cli/file_command_options.h"
#include "cli/http_url.h"
#include "cli/input_bounds.h"
#include "cli/message_defaults.h"
#include "cli/metrics_server.h"
#include "cli/number_option.h"
#include "cli/option_errors.h"
#include "cli/result_file.h"
#include "cli/smtp_extensions.h"
#include "plan/rate_schedule.h"
#include "plan/run_defaults.h"
#include "plan/server_address.h"

namespace brennick {
namespace {

// The project's version, from the build.
constexpr std::string_view kVersionText = "Brennick " BRENNICK_VERSION;
constexpr std::string_view kDefaultUri = "/index.html";
constexpr std::string_view kExitText =
    "exit status: 0 Done, 1 Stalled, 2 bad options or message files, 3 Failed thresholds,\n"
    "4 result not written, 130 Stopped by Ctrl+C\n";

using Apply = std::function<void(CliOptions&, const std::string&)>;

struct Option {
  std::string_view name;
  std::string_view value;  // what the value stands for; empty for a switch
  std::string_view help;
  std::string default_text;  // empty: none to show
  Apply apply;
  // The letter that wrk's and h2load's users type for it; empty: none.
  std::string_view short_name = {};
};

// The command line's placeholder mailbox: the window's, in the angle
// brackets that servers with strict envelopes ask for.
std::string CliMailbox() { return "<" + std::string(kDefaultMailbox) + ">"; }

// The plan's numbers as typed; none when not given.
struct PlanTexts {
  std::optional<std::string> threads;
  std::optional<std::string> count;
  std::optional<std::string> count_a;
  std::optional<std::string> count_b;
  std::optional<std::string> count_c;
  std::optional<std::string> pause;
  // The URL as the argument and as --url.
  std::optional<std::string> url_argument;
  std::optional<std::string> url_option;
};

// The defaults shown in the help are those the run takes, so they cannot drift.
std::vector<Option> SmtpOptions(SmtpExtensionTexts& texts, PlanTexts& numbers) {
  using S = std::string;
  using std::to_string;
  return {
      {"--server", "TEXT", "host, a.b.c.d or [ipv6], optional :port (required)", "port 25",
       [](CliOptions& o, const S& v) { o.smtp_plan.server_text = v; }},
      {"--from", "TEXT", "the MAIL From text, sent as typed", CliMailbox(),
       [](CliOptions& o, const S& v) { o.smtp_plan.sender = v; }},
      {"--to", "TEXT", "recipient list; the RCPT goes to its first ';' entry", CliMailbox(),
       [](CliOptions& o, const S& v) { o.smtp_plan.recipients = v; }},
      {"--helo", "", "send HELO before MAIL", "off",
       [](CliOptions& o, const S&) { o.smtp_plan.send_helo = true; }},
      {"--ehlo", "", "send EHLO instead of HELO and keep the server's extensions", "off",
       [](CliOptions& o, const S&) { o.smtp_dialogue.ehlo = true; }},
      {"--helo-name", "NAME", "the name HELO or EHLO sends", "brennick.local",
       [&texts](CliOptions&, const S& v) { texts.helo_name = v; }},
      {"--tls", "", "the dialogue over TLS (port 465 by default)", "off",
       [](CliOptions& o, const S&) { o.live.ssl_smtp = true; }},
      {"--starttls", "", "EHLO, STARTTLS, then the dialogue over TLS (port 587 by default)", "off",
       [](CliOptions& o, const S&) { o.smtp_dialogue.starttls = true; }},
      {"--auth", "MECH", "AUTH PLAIN or LOGIN after EHLO, with --user", "off",
       [&texts](CliOptions&, const S& v) { texts.auth = v; }},
      {"--user", "USER", "the user name of --auth", "none",
       [&texts](CliOptions&, const S& v) { texts.user = v; }},
      {"--password-file", "FILE",
       "the password of --auth, on the first line of FILE; else $BRENNICK_PASSWORD", "none",
       [&texts](CliOptions&, const S& v) { texts.password_file = v; }},
      {"--messages-per-connection", "N", "messages on one connection, RSET between them", "1",
       [&texts](CliOptions&, const S& v) { texts.messages_per_connection = v; }},
      {"--recipients-per-message", "N", "RCPT commands of each message", "1",
       [&texts](CliOptions&, const S& v) { texts.recipients_per_message = v; }},
      {"--recipients", "FILE", "recipients from FILE, one address a line, taken in turn", "none",
       [&texts](CliOptions&, const S& v) { texts.recipients_file = v; }},
      {"--random", "", "take the recipients of --recipients at random", "off",
       [&texts](CliOptions&, const S&) { texts.random = true; }},
      {"--pipelining", "", "MAIL, RCPT and DATA in one write when the server offers PIPELINING",
       "off", [](CliOptions& o, const S&) { o.smtp_dialogue.pipelining = true; }},
      {"--file-a", "PATH", "message file A", S(kDefaultFileA),
       [](CliOptions& o, const S& v) { o.smtp_plan.file_a = v; }},
      {"--count-a", "N", "items of file A", to_string(kDefaultCountA),
       [&numbers](CliOptions&, const S& v) { numbers.count_a = v; }},
      {"--file-b", "PATH", "message file B", S(kDefaultFileB),
       [](CliOptions& o, const S& v) { o.smtp_plan.file_b = v; }},
      {"--count-b", "N", "items of file B", to_string(kDefaultCountB),
       [&numbers](CliOptions&, const S& v) { numbers.count_b = v; }},
      {"--file-c", "PATH", "message file C", S(kDefaultFileC),
       [](CliOptions& o, const S& v) { o.smtp_plan.file_c = v; }},
      {"--count-c", "N", "items of file C", to_string(kDefaultCountC),
       [&numbers](CliOptions&, const S& v) { numbers.count_c = v; }},
      {"--folder", "DIR", "send every file of DIR once instead of the three files", "off",
       [](CliOptions& o, const S& v) {
         o.smtp_plan.folder = o.live.files_box = true;
         o.smtp_plan.folder_path = v;
       }},
      {"--threads", "N", "client connections at once", to_string(kDefaultSmtpThreads),
       [&numbers](CliOptions&, const S& v) { numbers.threads = v; }, "-c"},
      {"--pause", "MS", "pause after each client start", to_string(kDefaultSmtpPauseMs),
       [&numbers](CliOptions&, const S& v) { numbers.pause = v; }},
      {"--multi-cpu", "", "run on every processor; without it, on the first only", "off",
       [](CliOptions& o, const S&) { o.smtp_plan.multi_cpu = true; }},
      {"--infinite", "", "start the run again each time it is done, until Ctrl+C", "off",
       [](CliOptions& o, const S&) { o.smtp_plan.infinite = true; }},
  };
}

std::vector<Option> HttpOptions(PlanTexts& numbers) {
  using S = std::string;
  using std::to_string;
  return {
      {"--url", "URL", "the URL to load, as the argument: http[s]://HOST[:PORT][/PATH][?QUERY]",
       "none", [&numbers](CliOptions&, const S& v) { numbers.url_option = v; }},
      {"--host", "TEXT", "host, a.b.c.d or [ipv6], optional :port, when no URL is given", "port 80",
       [](CliOptions& o, const S& v) { o.live.host = v; }},
      {"--uri", "TEXT", "with --host: the URI to GET, sent as typed", std::string(kDefaultUri),
       [](CliOptions& o, const S& v) { o.live.url = v; }},
      {"--tls", "", "with --host: HTTPS (port 443 by default)", "off",
       [](CliOptions& o, const S&) { o.live.http_ssl = true; }},
      {"--threads", "N", "client connections at once", to_string(kDefaultHttpThreads),
       [&numbers](CliOptions&, const S& v) { numbers.threads = v; }, "-c"},
      {"--count", "N", "requests the run must finish", to_string(kDefaultHttpCount),
       [&numbers](CliOptions&, const S& v) { numbers.count = v; }, "-n"},
      {"--pause", "MS", "pause after each client start", to_string(kDefaultHttpPauseMs),
       [&numbers](CliOptions&, const S& v) { numbers.pause = v; }},
      {"--keep-alive", "", "HTTP/1.1, each connection carrying request after request", "off",
       [](CliOptions& o, const S&) { o.http_request.keep_alive = true; }, "-k"},
      {"--http2", "", "HTTP/2: h2 by ALPN with --tls, else h2c by prior knowledge", "off",
       [](CliOptions& o, const S&) { o.http_request.http2 = true; }},
      {"--streams", "N", "with --http2: streams each connection keeps open at once, 1 to 1000", "1",
       [](CliOptions& o, const S& v) {
         int streams = 0;
         const auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), streams);
         o.http_request.streams = error == std::errc() && end == v.data() + v.size() ? streams : -1;
       },
       "-m"},
      {"--method", "M", "the request's method, a token", "GET",
       [](CliOptions& o, const S& v) { o.http_request.method = v; }},
      {"--body", "FILE", "send FILE after the header, with its Content-Length", "none",
       [](CliOptions& o, const S& v) { o.request_files.body_path = v; }},
      {"--header", "'NAME: VALUE'", "one more header line; repeatable", "none",
       [](CliOptions& o, const S& v) { o.http_request.headers.push_back(v); }, "-H"},
      {"--urls", "FILE", "the URIs of FILE, one a line, round-robin instead of --uri", "none",
       [](CliOptions& o, const S& v) { o.request_files.urls_path = v; }},
  };
}

// More streams at once than servers allow (nginx: 128 by default).
constexpr int kMostStreams = 1000;

// The request options that cannot go on the wire, or that no run can keep.
std::optional<std::string> RequestProblem(const CliOptions& options) {
  if (options.kind != TestKind::kHttp) return std::nullopt;
  const HttpRequestOptions& request = options.http_request;
  if (auto problem = MethodProblem(request.method)) return problem;
  if (request.headers.size() > kMostHeaderLines) {
    return "-H is given " + std::to_string(request.headers.size()) + " times: at most " +
           std::to_string(kMostHeaderLines) + " header lines";
  }
  for (const std::string& line : request.headers) {
    if (auto problem = HeaderLineProblem(line)) return problem;
  }
  if (request.streams < 1 || request.streams > kMostStreams) {
    return "--streams must be a whole number from 1 to " + std::to_string(kMostStreams);
  }
  if (request.streams > 1 && !request.http2) {
    return std::string("--streams goes with --http2: only HTTP/2 has streams");
  }
  if (request.keep_alive && request.http2) {
    return std::string(
        "--keep-alive cannot go with --http2: an HTTP/2 connection carries request after request "
        "by itself");
  }
  if (request.keep_alive && options.rate > 0) {
    return std::string(
        "--keep-alive cannot go with --rate: the rate starts every item on a connection of its "
        "own");
  }
  return std::nullopt;
}

// The numbers of both commands as typed; none when not given.
struct CommonTexts {
  std::optional<std::string> timeout;
  std::optional<std::string> max_failures;
  std::optional<std::string> loops;
  std::optional<std::string> source;
  // Threshold options as typed, by option name.
  std::vector<std::pair<std::string_view, std::string>> thresholds;
};

// The threshold options: name, what the value stands for, help, its limit.
struct ThresholdOption {
  std::string_view name;
  std::string_view value;
  std::string_view help;
  std::optional<double> ThresholdLimits::*limit;
};

constexpr std::array<ThresholdOption, 5> kThresholdOptions{{
    {"--max-p50", "MS", "fail the run when the items' p50 latency is above MS",
     &ThresholdLimits::p50_ms},
    {"--max-p90", "MS", "the same for p90", &ThresholdLimits::p90_ms},
    {"--max-p99", "MS", "the same for p99", &ThresholdLimits::p99_ms},
    {"--max-p99-9", "MS", "the same for p99.9", &ThresholdLimits::p99_9_ms},
    {"--max-error-rate", "PERCENT",
     "fail the run when more than PERCENT of the items ended did not succeed",
     &ThresholdLimits::error_rate_percent},
}};

// A limit as typed: a decimal number of 0 or more.
std::optional<std::string> ThresholdProblem(std::string_view option, const std::string& text,
                                            std::optional<double>& limit) {
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (error != std::errc() || ptr != end || !std::isfinite(value) || value < 0) {
    return std::string(option) + " must be a number of 0 or more, not '" + text + "'";
  }
  limit = value;
  return std::nullopt;
}

// The options of both commands; `texts` receives their numbers as typed.
std::vector<Option> CommonOptions(CommonTexts& texts) {
  using S = std::string;
  const CliOptions defaults;
  std::vector<Option> options{
      {"--timeout", "MS", "every client wait, read and write", std::to_string(defaults.timeout_ms),
       [&texts](CliOptions&, const S& v) { texts.timeout = v; }},
      {"--max-failures", "N",
       "end the run as Stalled after N failed connects in a row without an item finishing in "
       "between",
       std::to_string(defaults.max_failures),
       [&texts](CliOptions&, const S& v) { texts.max_failures = v; }},
      {"--json", "", "print the result as one JSON object", "off",
       [](CliOptions& o, const S&) { o.json = true; }},
      {"--quiet", "", "show no live line on standard error", "off",
       [](CliOptions& o, const S&) { o.quiet = true; }},
      {"--ipv6", "", "connect over IPv6; an IPv4 literal still goes over IPv4", "off",
       [](CliOptions& o, const S&) { o.ipv6 = true; }},
      {"--dns-server", "TEXT",
       "with --ipv6: the DNS servers of AAAA look-ups, asked in order (a.b.c.d[:port], "
       "[ipv6][:port] or a name; ';' between)",
       "none", [](CliOptions& o, const S& v) { o.dns_server_list = v; }},
      {"--source", "ADDR[-ADDR]",
       "connect from these local addresses in turn, each with a port range of its own (a.b.c.d "
       "or ipv6; ';' between)",
       "the route's", [&texts](CliOptions&, const S& v) { texts.source = v; }},
      {"--loops", "N", "event loops the clients share, each on a processor of its own",
       "one per 7 threads (40 for plain SMTP, 17 for plain --keep-alive, 17 x streams for plain "
       "--http2), up to one per processor (half for a server on this host), grown while that "
       "makes the run faster",
       [&texts](CliOptions&, const S& v) { texts.loops = v; }},
      {"--thread-per-client", "", "run each client on a thread of its own instead of on loops",
       "off", [](CliOptions& o, const S&) { o.thread_per_client = true; }},
  };
  for (const ThresholdOption& t : kThresholdOptions) {
    options.push_back(
        {t.name, t.value, t.help, "none", [&texts, name = t.name](CliOptions&, const S& v) {
           texts.thresholds.emplace_back(name, v);
         }});
  }
  return options;
}

std::optional<std::string> DurationProblem(std::string_view option,
                                           const std::optional<std::string>& text, bool positive,
                                           std::chrono::milliseconds& value) {
  if (!text) return std::nullopt;
  const auto parsed = ParseDuration(*text);
  if (parsed && (!positive || parsed->count() > 0)) {
    value = *parsed;
    return std::nullopt;
  }
  return std::string(option) + " must be a " + (positive ? "positive " : "") +
         "whole number with ms, s, m or h (30s, 5m), not '" + *text + "'";
}

// The result file, the run id and the shard, as typed.
struct ResultTexts {
  std::optional<std::string> out;
  std::optional<std::string> out_format;
  std::optional<std::string> run_id;
  std::optional<std::string> shard;
  std::optional<std::string> metrics_listen;
  std::optional<std::string> metrics_linger;
};

std::vector<Option> ResultOptions(ResultTexts& texts) {
  using S = std::string;
  return {
      {"--out", "FILE", "write the run second by second and its summary to FILE (JSON Lines)",
       "none", [&texts](CliOptions&, const S& v) { texts.out = v; }},
      {"--out-format", "FORMAT", "jsonl, or csv for the seconds alone", "jsonl",
       [&texts](CliOptions&, const S& v) { texts.out_format = v; }},
      {"--run-id", "TEXT", "the run the result file belongs to, the same on every shard", "random",
       [&texts](CliOptions&, const S& v) { texts.run_id = v; }},
      {"--shard", "I/N", "run the I-th of N equal parts of the count", "1/1",
       [&texts](CliOptions&, const S& v) { texts.shard = v; }},
      {"--metrics-listen", "ADDR:PORT",
       "serve the run's figures at http://ADDR:PORT/metrics for Prometheus (:PORT: every "
       "interface)",
       "off", [&texts](CliOptions&, const S& v) { texts.metrics_listen = v; }},
      {"--metrics-linger", "T",
       "after the run, keep serving its final figures for T (0s: close at once), unless stopped",
       "30s", [&texts](CliOptions&, const S& v) { texts.metrics_linger = v; }},
  };
}

// This shard's part of each count; the parts of all shards add up to it.
std::optional<std::string> ApplyResultOptions(CliOptions& options, const ResultTexts& texts) {
  if (texts.out) {
    if (texts.out->empty()) return std::string("--out needs the name of a file");
    if (auto problem = ResultPathProblem(*texts.out)) {
      return "--out '" + *texts.out + "' cannot take the result: " + *problem;
    }
    options.out_path = *texts.out;
  }
  if (texts.out_format) {
    if (*texts.out_format != "jsonl" && *texts.out_format != "csv") {
      return "--out-format must be jsonl or csv, not '" + *texts.out_format + "'";
    }
    if (options.out_path.empty()) return std::string("--out-format needs --out FILE");
    options.out_csv = *texts.out_format == "csv";
  }
  if (texts.run_id && texts.run_id->empty()) return std::string("--run-id must not be empty");
  options.run_id = texts.run_id ? *texts.run_id : RandomRunId();
  if (texts.metrics_listen) {
    ListenAddress where;
    if (auto problem = ParseListenAddress(*texts.metrics_listen, where)) {
      return "--metrics-listen " + *problem;
    }
    options.metrics_listen = *texts.metrics_listen;
  }
  if (auto problem = DurationProblem("--metrics-linger", texts.metrics_linger, false,
                                     options.metrics_linger)) {
    return problem;
  }
  if (texts.metrics_linger && options.metrics_listen.empty()) {
    return std::string("--metrics-linger needs --metrics-listen ADDR:PORT");
  }
  if (!texts.shard) return std::nullopt;
  const std::optional<Shard> shard = ParseShard(*texts.shard);
  if (!shard) {
    return "--shard must be I/N with 1 <= I <= N, not '" + *texts.shard + "'";
  }
  if (shard->count > kMostShards) {
    return "--shard must be of at most " + std::to_string(kMostShards) + " shards, not '" +
           *texts.shard + "'";
  }
  options.shard = *shard;
  if (options.kind == TestKind::kSmtp && options.smtp_plan.folder) {
    return std::string("--shard splits counts: a --folder run has none to split");
  }
  // In the order the plan runs them: C, B, then A. Each was checked a number.
  std::vector<PlanNumber*> counts{&options.http_plan.count};
  if (options.kind == TestKind::kSmtp) {
    SmtpRunPlan& plan = options.smtp_plan;
    counts = {&plan.count_c, &plan.count_b, &plan.count_a};
  }
  std::vector<std::int64_t> totals;
  totals.reserve(counts.size());
  for (const PlanNumber* count : counts) totals.push_back(count->Value().value_or(0));
  const std::vector<std::int64_t> shares = ShardShares(totals, *shard);
  for (std::size_t i = 0; i < counts.size(); ++i) {
    *counts[i] = static_cast<std::int32_t>(shares[i]);
  }
  return std::nullopt;
}

// TLS controls; off, the client is the window's: nothing verified.
std::vector<Option> TlsOptions(std::optional<std::string>& min_version) {
  using S = std::string;
  return {
      {"--tls-verify", "",
       "verify the server's certificate chain and name; a refusal fails the item", "off",
       [](CliOptions& o, const S&) { o.tls.verify = true; }},
      {"--ca", "FILE", "with --tls-verify: the authorities to trust (PEM)", "the system's store",
       [](CliOptions& o, const S& v) { o.tls.ca_file = v; }},
      {"--tls-min", "VERSION", "the lowest TLS version to accept: 1.2 or 1.3", "the library's",
       [&min_version](CliOptions&, const S& v) { min_version = v; }},
      {"--sni", "NAME", "the server name sent in the handshake, and verified, instead of the host",
       "the host name; none for an address",
       [](CliOptions& o, const S& v) { o.tls.server_name = v; }},
      {"--tls-resume", "",
       "each client's next connection resumes the TLS session its last one got (TLS 1.3 "
       "tickets, TLS 1.2 session ids)",
       "off: a full handshake each connection",
       [](CliOptions& o, const S&) { o.tls_resume = true; }},
  };
}

std::optional<std::string> ApplyTlsOptions(CliOptions& options,
                                           const std::optional<std::string>& min_version) {
  if (min_version) {
    if (*min_version == "1.2") {
      options.tls.min_version = kTls12Version;
    } else if (*min_version == "1.3") {
      options.tls.min_version = kTls13Version;
    } else {
      return "--tls-min must be 1.2 or 1.3, not '" + *min_version + "'";
    }
  }
  if (!options.tls.ca_file.empty() && !options.tls.verify) {
    return std::string("--ca needs --tls-verify");
  }
  // A control without a TLS session would pass for checks that never happen.
  const bool smtp = options.kind == TestKind::kSmtp;
  const bool tls =
      smtp ? options.live.ssl_smtp || options.smtp_dialogue.starttls : options.live.http_ssl;
  const bool asked = options.tls.verify || options.tls.min_version != 0 ||
                     !options.tls.server_name.empty() || options.tls_resume;
  if (asked && !tls) {
    return std::string("--tls-verify, --tls-min, --sni and --tls-resume need ") +
           (smtp ? "--tls or --starttls" : "--tls");
  }
  if (options.tls_resume && options.rate > 0) {
    return std::string(
        "--tls-resume cannot go with --rate: the rate starts every item as a client of its own, "
        "with no earlier connection to resume");
  }
  return std::nullopt;
}

// The open loop and the run's length, as typed.
struct PacingTexts {
  std::optional<std::string> rate;
  std::optional<std::string> duration;
  std::optional<std::string> ramp;
  std::optional<std::string> warmup;
  bool count_given = false;
};

std::vector<Option> PacingOptions(PacingTexts& texts) {
  using S = std::string;
  return {
      {"--rate", "N", "start N items a second, on time whatever the earlier ones do", "none",
       [&texts](CliOptions&, const S& v) { texts.rate = v; }},
      {"--duration", "T", "start no item after T (500ms, 30s, 5m); with --rate, no count: rate x T",
       "none", [&texts](CliOptions&, const S& v) { texts.duration = v; }, "-d"},
      {"--ramp", "T", "the rate, or without --rate the thread limit, rises from 0 over T", "none",
       [&texts](CliOptions&, const S& v) { texts.ramp = v; }},
      {"--warmup", "T", "items started in the first T are not in the statistics", "none",
       [&texts](CliOptions&, const S& v) { texts.warmup = v; }},
  };
}

// The count a paced or timed run has when none was given: the items due
// within the duration, else as many as the duration lets start.
std::optional<std::string> ApplyPacingOptions(CliOptions& options, const PacingTexts& texts) {
  constexpr double kMostRate = 1e6;
  if (texts.rate) {
    const std::string& text = *texts.rate;
    double rate = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, rate, std::chars_format::fixed);
    if (error != std::errc() || ptr != end || !std::isfinite(rate) || rate <= 0 ||
        rate > kMostRate) {
      return "--rate must be a positive number of items a second, at most 1000000, not '" + text +
             "'";
    }
    // Each shard starts its part of the rate.
    options.rate = rate / options.shard.count;
  }
  if (auto problem = DurationProblem("--duration", texts.duration, true, options.duration)) {
    return problem;
  }
  if (auto problem = DurationProblem("--ramp", texts.ramp, false, options.ramp)) return problem;
  if (auto problem = DurationProblem("--warmup", texts.warmup, false, options.warmup)) {
    return problem;
  }
  if (texts.count_given || options.duration.count() == 0) return std::nullopt;
  if (options.kind == TestKind::kSmtp && options.smtp_plan.folder) return std::nullopt;
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  std::int64_t count = kMost;
  if (options.rate > 0) {
    count = RateSchedule(options.rate, options.ramp).ItemsBefore(options.duration);
    if (count > kMost) {
      return "--rate x --duration is " + std::to_string(count) + " items, more than " +
             std::to_string(kMost);
    }
  }
  options.untargeted = options.rate <= 0;
  const auto items = static_cast<std::int32_t>(count);
  if (options.kind == TestKind::kHttp) {
    options.http_plan.count = items;
  } else {
    // Without counts, the items are all of file A.
    options.smtp_plan.count_a = items;
    options.smtp_plan.count_b = 0;
    options.smtp_plan.count_c = 0;
  }
  return std::nullopt;
}

std::string Synopsis(TestKind kind) {
  return kind == TestKind::kSmtp ? "brennick-cli smtp --server HOST[:PORT] [options]"
                                 : "brennick-cli http {URL | --host HOST[:PORT]} [options]";
}

std::vector<OptionEntry> Entries(const std::vector<Option>& options) {
  std::vector<OptionEntry> entries;
  entries.reserve(options.size());
  for (const Option& option : options) {
    std::string names(option.short_name);
    if (!names.empty()) names += ", ";
    names += option.name;
    entries.push_back(
        {names, std::string(option.value), std::string(option.help), option.default_text});
  }
  return entries;
}

// `data_folder`: where the sample messages are, named in the SMTP text.
std::string CommandAbout(TestKind kind, const std::string& data_folder) {
  return kind == TestKind::kSmtp
             ? "Sends mail: the files C first, then B, then A, each for its count, one item\n"
               "per message and one message per connection unless\n"
               "--messages-per-connection says more. Numbers are taken as typed, as in the\n"
               "window. A file left at its default name is read from the current folder\n"
               "when it is there, else from the sample messages in\n" +
                   data_folder + ".\n"
             : "Runs one HTTP/1.0 GET per connection, or with --keep-alive HTTP/1.1 requests\n"
               "(with --http2, HTTP/2 streams) on connections that carry one after another.\n"
               "The URL (http://HOST[:PORT]/PATH?QUERY, https:// for TLS) names the server\n"
               "and the request; --host, --uri and --tls say the same in parts. Numbers are\n"
               "taken as typed, as in the window.\n";
}

std::string CommandHelp(TestKind kind) {
  const std::string command = kind == TestKind::kSmtp ? "smtp" : "http";
  return "usage: " + Synopsis(kind) + "\n\n" + CommandAbout(kind, InstalledDataFolder()) +
         "\noptions [default]:\n" + OptionLines(OptionsOf(command)) +
         "  -h, --help          this help\n\n" + ExampleLines(command) + std::string(kExitText);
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

// Why the server text cannot be used, or none. Without --ipv6 an IPv6
// address would fail every connect.
std::optional<std::string> ServerProblem(const std::string& text, bool ipv6) {
  if (auto problem = ServerTextProblem(text)) return problem;
  const ServerAddress parsed = ParseServerAddress(text, 0);
  if (!ipv6 && parsed.Address.find(':') != std::string::npos) {
    return "'" + text + "' is an IPv6 address: add --ipv6 to connect over IPv6";
  }
  return std::nullopt;
}

// A number of the plan: its text's value, else the default.
struct PlanNumberRule {
  NumberRule rule;
  const std::optional<std::string>* text;
  std::int32_t default_value;
  PlanNumber* number;
};

// The plan's numbers in the order the start reads them, so that the first
// one that fails is the one the window would report.
std::vector<PlanNumberRule> PlanNumbers(CliOptions& o, const PlanTexts& t) {
  if (o.kind == TestKind::kHttp) {
    HttpRunPlan& plan = o.http_plan;
    return {{{"--threads", 1, kPositive, kMostThreads},
             &t.threads,
             kDefaultHttpThreads,
             &plan.max_threads},
            {{"--count", 0, kNotNegative}, &t.count, kDefaultHttpCount, &plan.count},
            {{"--pause", 0, kNotNegative}, &t.pause, kDefaultHttpPauseMs, &plan.pause_ms}};
  }
  SmtpRunPlan& plan = o.smtp_plan;
  return {{{"--threads", 1, kPositive, kMostThreads},
           &t.threads,
           kDefaultSmtpThreads,
           &plan.max_threads},
          {{"--count-c", 0, kNotNegative}, &t.count_c, kDefaultCountC, &plan.count_c},
          {{"--count-a", 0, kNotNegative}, &t.count_a, kDefaultCountA, &plan.count_a},
          {{"--count-b", 0, kNotNegative}, &t.count_b, kDefaultCountB, &plan.count_b},
          {{"--pause", 0, kNotNegative}, &t.pause, kDefaultSmtpPauseMs, &plan.pause_ms}};
}

// Numbers that parse but cannot mean anything are refused before the start.
std::optional<std::string> CheckNumbers(CliOptions& options, const PlanTexts& numbers,
                                        const CommonTexts& texts) {
  std::int64_t sum = 0;
  for (const PlanNumberRule& entry : PlanNumbers(options, numbers)) {
    std::int32_t value = entry.default_value;
    if (*entry.text) {
      if (auto problem = NumberProblem(entry.rule, **entry.text, value)) return problem;
    }
    *entry.number = value;
    if (entry.rule.option.starts_with("--count-")) sum += value;
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  if (sum > kMost) {
    return "--count-a, --count-b and --count-c add up to " + std::to_string(sum) + ", more than " +
           std::to_string(kMost);
  }
  if (texts.timeout) {
    const NumberRule rule{"--timeout", 1, "a positive number of milliseconds"};
    if (auto problem = NumberProblem(rule, *texts.timeout, options.timeout_ms)) return problem;
  }
  if (texts.max_failures) {
    const NumberRule rule{"--max-failures", 1, kPositive};
    if (auto problem = NumberProblem(rule, *texts.max_failures, options.max_failures)) {
      return problem;
    }
  }
  if (texts.loops) {
    const NumberRule rule{"--loops", 1, kPositive, kMostLoops};
    if (auto problem = NumberProblem(rule, *texts.loops, options.loops)) return problem;
  }
  if (texts.source) {
    if (auto problem = ParseSourceAddresses(*texts.source, options.source_addresses)) {
      return problem;
    }
  }
  for (const auto& [name, text] : texts.thresholds) {
    const auto option =
        std::find_if(kThresholdOptions.begin(), kThresholdOptions.end(),
                     [name = name](const ThresholdOption& t) { return t.name == name; });
    if (auto problem = ThresholdProblem(name, text, options.thresholds.*(option->limit))) {
      return problem;
    }
  }
  return std::nullopt;
}

// Values sent as typed: a line break in one would end its line on the wire
// and start a command or a header of its own.
std::optional<std::string> WireTextProblem(const CliOptions& options) {
  using Value = std::pair<std::string_view, const std::string*>;
  const bool smtp = options.kind == TestKind::kSmtp;
  const std::array<Value, 2> values =
      smtp ? std::array<Value, 2>{{{"--from", &options.smtp_plan.sender},
                                   {"--to", &options.smtp_plan.recipients}}}
           : std::array<Value, 2>{{{"--uri", &options.live.url}, {"--host", &options.live.host}}};
  for (const auto& [option, value] : values) {
    if (value->find_first_of("\r\n") != std::string::npos) {
      return std::string(option) + " must not hold a line break: it goes on the wire as typed";
    }
  }
  return std::nullopt;
}

// The extended dialogue's options, and what they cannot go with.
std::optional<std::string> ApplySmtpOptions(CliOptions& options, const SmtpExtensionTexts& texts) {
  SmtpDialogueOptions& dialogue = options.smtp_dialogue;
  if (auto problem = ApplySmtpExtensions(texts, std::getenv(kPasswordVariable), dialogue)) {
    return problem;
  }
  if (dialogue.starttls && options.live.ssl_smtp) {
    return std::string(
        "--starttls and --tls exclude each other: --tls speaks TLS from the first byte, "
        "--starttls turns a plain connection into TLS");
  }
  if (options.rate > 0 && dialogue.messages_per_connection > 1) {
    return std::string(
        "--rate starts every item on its own connection: it cannot go with "
        "--messages-per-connection above 1");
  }
  // Submission's port, unless the server text names one.
  std::string& server = options.smtp_plan.server_text;
  if (dialogue.starttls && ParseServerAddress(server, 0).Port == 0) {
    server = TrimBlanks(server) + ":587";
  }
  return std::nullopt;
}

}  // namespace

std::string OptionLines(const std::vector<OptionEntry>& options) {
  constexpr std::size_t kHelpColumn = 22;
  std::string text;
  for (const OptionEntry& option : options) {
    std::string line = "  " + option.names;
    if (!option.value.empty()) line += " " + option.value;
    line.resize(std::max(line.size() + 1, kHelpColumn), ' ');
    line += option.help;
    if (!option.default_text.empty()) line += " [" + option.default_text + "]";
    text += line + "\n";
  }
  return text;
}

std::vector<CommandEntry> CommandEntries() {
  std::vector<CommandEntry> commands;
  for (const TestKind kind : {TestKind::kSmtp, TestKind::kHttp}) {
    commands.push_back({kind == TestKind::kSmtp ? "smtp" : "http", Synopsis(kind),
                        CommandAbout(kind, ConfiguredDataFolder()), std::string(kExitText)});
  }
  for (CommandEntry& command : FileCommandEntries()) commands.push_back(std::move(command));
  return commands;
}

// The tables as the parse builds them; the help parses nothing into the texts.
std::vector<OptionGroup> OptionGroups() {
  SmtpExtensionTexts smtp_unused;
  PlanTexts plan_unused;
  CommonTexts common_unused;
  ResultTexts result_unused;
  PacingTexts pacing_unused;
  std::optional<std::string> tls_unused;
  std::vector<OptionEntry> shared = Entries(CommonOptions(common_unused));
  for (const auto& part :
       {Entries(ResultOptions(result_unused)), Entries(PacingOptions(pacing_unused)),
        Entries(TlsOptions(tls_unused))}) {
    shared.insert(shared.end(), part.begin(), part.end());
  }
  std::vector<OptionGroup> groups{
      {"smtp", {"smtp"}, Entries(SmtpOptions(smtp_unused, plan_unused))},
      {"http", {"http"}, Entries(HttpOptions(plan_unused))},
      {"smtp and http", {"smtp", "http"}, std::move(shared)},
  };
  for (OptionGroup& group : FileCommandOptionGroups()) groups.push_back(std::move(group));
  return groups;
}

std::vector<OptionEntry> OptionsOf(const std::string& command) {
  std::vector<OptionEntry> options;
  for (const OptionGroup& group : OptionGroups()) {
    if (std::find(group.commands.begin(), group.commands.end(), command) == group.commands.end()) {
      continue;
    }
    options.insert(options.end(), group.options.begin(), group.options.end());
  }
  return options;
}

std::string VersionText() { return std::string(kVersionText); }

std::string UsageText() {
  return "usage: " + Synopsis(TestKind::kSmtp) + "\n       " + Synopsis(TestKind::kHttp) +
         "\n       brennick-cli merge [--partial] FILE... > merged.jsonl"
         "\n       brennick-cli report FILE... [--partial] [--baseline FILE] -o report.html"
         "\n       brennick-cli --version\n\n"
         "'brennick-cli smtp --help' and 'brennick-cli http --help' list the options.\n";
}

namespace {
// One load command's options, its first argument `smtp` or `http`.
ParsedCommand ParseLoadCommand(const std::vector<std::string>& args);
// "unknown command 'htp': did you mean http?"
std::string UnknownCommandText(const std::string& command);
}  // namespace

ParsedCommand ParseCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("no command given");
  if (args[0] == "-h" || args[0] == "--help" || args[0] == "help") return Info(UsageText());
  if (args[0] == "--version") return Info(std::string(kVersionText) + "\n");
  if (args[0] == "merge") return ParseMergeCommand({args.begin() + 1, args.end()});
  if (args[0] == "report") return ParseReportCommand({args.begin() + 1, args.end()});
  if (args[0] != "smtp" && args[0] != "http") return Fail(UnknownCommandText(args[0]));
  // Within a command, the one line that names the fault says it all.
  ParsedCommand parsed = ParseLoadCommand(args);
  parsed.show_usage = false;
  return parsed;
}

namespace {

std::string UnknownCommandText(const std::string& command) {
  if (HasScheme(command)) {
    return "unknown command '" + command + "': a URL goes after the command, brennick-cli http " +
           command;
  }
  std::string text = "unknown command '" + command + "'";
  const std::string nearest = NearestWord(command, {"smtp", "http", "merge", "report"});
  if (!nearest.empty()) text += ": did you mean " + nearest + "?";
  return text;
}

// An argument that no option took: an option misspelt, or a word out of place.
std::string UnknownArgumentText(const std::string& unknown, const std::vector<std::string>& names,
                                TestKind kind) {
  if (unknown.starts_with("-")) {
    if (unknown.substr(0, unknown.find('=')) == "--password") {
      return "--password is not taken: other users can read a command line; set " +
             std::string(kPasswordVariable) + " or give --password-file FILE";
    }
    return UnknownOptionText(unknown, names);
  }
  return "unexpected argument '" + unknown +
         "': " + (kind == TestKind::kSmtp ? "the server goes after --server" : "one URL at most");
}

// A file typed is read where it was named; one left at its default may be
// the installation's sample.
void FindDefaultMessageFiles(SmtpRunPlan& plan, const CLI::App& app) {
  const std::string folder = InstalledDataFolder();
  for (const auto& [option, file] :
       {std::pair{"--file-a", &plan.file_a}, std::pair{"--file-b", &plan.file_b},
        std::pair{"--file-c", &plan.file_c}}) {
    if (app.count(option) == 0) *file = DefaultMessageFile(*file, folder);
  }
}

// The server and the request of an http run: from its URL, else from
// --host, --uri and --tls.
std::optional<std::string> ApplyUrl(CliOptions& options, const PlanTexts& texts,
                                    const CLI::App& app) {
  if (texts.url_argument && texts.url_option) {
    return std::string("the URL is given twice: as the argument and with --url");
  }
  const std::optional<std::string>& text =
      texts.url_argument ? texts.url_argument : texts.url_option;
  const bool host_given = app.count("--host") > 0;
  if (!text) {
    if (!host_given) {
      return std::string(
          "a URL is required: brennick-cli http http://HOST[:PORT]/PATH, or --host HOST[:PORT]");
    }
    const std::string& host = options.live.host;
    if (HasScheme(host)) {
      return "--host takes HOST[:PORT], not a URL: give the URL itself, brennick-cli http " + host +
             ", or --url " + host;
    }
    return std::nullopt;
  }
  HttpUrl url;
  if (auto problem = ParseHttpUrl(*text, url)) return problem;
  if (host_given) return std::string("--host cannot go with a URL: the URL names the server");
  if (app.count("--uri") > 0) {
    return std::string("--uri cannot go with a URL: the URL holds the path and query to ask for");
  }
  if (options.live.http_ssl && !url.tls) {
    return std::string("--tls cannot go with an http:// URL: write https:// for TLS");
  }
  if (url.has_target && !options.request_files.urls_path.empty()) {
    return std::string(
        "--urls cannot go with a URL that has a path: give it without one, as http://HOST[:PORT]");
  }
  options.live.host = url.host;
  options.live.url = url.target;
  options.live.http_ssl = url.tls;
  return std::nullopt;
}

ParsedCommand ParseLoadCommand(const std::vector<std::string>& args) {
  CliOptions options;
  options.live.url = std::string(kDefaultUri);
  SmtpRunPlan& smtp = options.smtp_plan;
  smtp.sender = smtp.recipients = CliMailbox();
  smtp.file_a = kDefaultFileA;
  smtp.file_b = kDefaultFileB;
  smtp.file_c = kDefaultFileC;
  smtp.folder_path = kDefaultFolder;
  std::vector<Option> table;
  SmtpExtensionTexts smtp_texts;
  PlanTexts plan_texts;
  options.kind = args[0] == "smtp" ? TestKind::kSmtp : TestKind::kHttp;
  table = options.kind == TestKind::kSmtp ? SmtpOptions(smtp_texts, plan_texts)
                                          : HttpOptions(plan_texts);
  CommonTexts texts;
  for (Option& option : CommonOptions(texts)) table.push_back(std::move(option));
  ResultTexts result_texts;
  for (Option& option : ResultOptions(result_texts)) table.push_back(std::move(option));
  PacingTexts pacing_texts;
  for (Option& option : PacingOptions(pacing_texts)) table.push_back(std::move(option));
  std::optional<std::string> tls_min;
  for (Option& option : TlsOptions(tls_min)) table.push_back(std::move(option));

  CLI::App app;
  app.set_help_flag();
  // What no option takes is refused below, by name.
  app.allow_extras();
  std::vector<std::string> names = {"-h", "--help"};
  for (const Option& option : table) {
    names.emplace_back(option.name);
    if (!option.short_name.empty()) names.emplace_back(option.short_name);
  }
  const CLI::Validator not_an_option = NotAnOption(names);
  for (const Option& option : table) {
    const std::string name = option.short_name.empty()
                                 ? std::string(option.name)
                                 : std::string(option.short_name) + "," + std::string(option.name);
    // Applied in the order typed, the last of a repeated option winning, as before.
    if (option.value.empty()) {
      app.add_flag_callback(name, [&options, &option] { option.apply(options, ""); })
          ->trigger_on_parse();
      continue;
    }
    app.add_option_function<std::string>(
           name, [&options, &option](const std::string& value) { option.apply(options, value); })
        ->check(not_an_option)
        ->trigger_on_parse()
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  if (options.kind == TestKind::kHttp) {
    app.add_option_function<std::string>(
        "url", [&plan_texts](const std::string& value) { plan_texts.url_argument = value; });
  }
  app.add_flag_callback("-h,--help", [] { throw CLI::CallForHelp(); })->trigger_on_parse();
  try {
    std::vector<std::string> reversed = Reversed({args.begin() + 1, args.end()});
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return Info(CommandHelp(options.kind));
  } catch (const CLI::ParseError& error) {
    return Fail(ParseErrorText(error));
  }
  if (const std::string unknown = UnknownArgument(app); !unknown.empty()) {
    return Fail(UnknownArgumentText(unknown, names, options.kind));
  }
  for (const char* count : {"--count", "--count-a", "--count-b", "--count-c", "--folder"}) {
    if (std::find(names.begin(), names.end(), count) != names.end() && app.count(count) > 0) {
      pacing_texts.count_given = true;
    }
  }
  if (options.kind == TestKind::kSmtp) {
    if (app.count("--server") == 0) return Fail("--server is required");
    FindDefaultMessageFiles(options.smtp_plan, app);
  } else if (const auto problem = ApplyUrl(options, plan_texts, app)) {
    return Fail(*problem);
  }
  const std::string& server =
      options.kind == TestKind::kSmtp ? options.smtp_plan.server_text : options.live.host;
  if (const auto problem = ServerProblem(server, options.ipv6)) return Fail(*problem);
  if (app.count("--dns-server") > 0) {
    if (auto problem = DnsServerListProblem(options.dns_server_list)) {
      return Fail("--dns-server " + *problem);
    }
  }
  // Every number is checked here and the plans hold values, no text.
  if (const auto problem = CheckNumbers(options, plan_texts, texts)) return Fail(*problem);
  if (const auto problem = ApplyResultOptions(options, result_texts)) return Fail(*problem);
  if (const auto problem = ApplyPacingOptions(options, pacing_texts)) return Fail(*problem);
  if (options.kind == TestKind::kSmtp) {
    if (const auto problem = ApplySmtpOptions(options, smtp_texts)) return Fail(*problem);
  }
  if (const auto problem = RequestProblem(options)) return Fail(*problem);
  if (const auto problem = WireTextProblem(options)) return Fail(*problem);
  if (const auto problem = ApplyTlsOptions(options, tls_min)) return Fail(*problem);
  ParsedCommand result;
  result.options = std::move(options);
  return result;
}
}  // namespace

}  // namespace brennick

#include "cli/load_command.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/cli_report.h"
#include "cli/live_display.h"
#include "cli/metrics_board.h"
#include "cli/metrics_server.h"
#include "cli/plan_files.h"
#include "cli/result_file.h"
#include "cli/run_monitor.h"
#include "cli/signal_watch.h"
#include "components/integer_text.h"
#include "engine/run_end.h"
#include "front/run_status.h"
#include "http/http_start.h"
#include "net/ipv6_route.h"
#include "net/local_ports.h"
#include "net/name_lookup.h"
#include "net/regular_file.h"
#include "net/unique_fd.h"
#include "plan/most_clients.h"
#include "plan/server_address.h"
#include "protocols/standard_protocols.h"
#include "runtime/descriptor_limit.h"
#include "runtime/mapping_limit.h"
#include "smtp/smtp_start.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using TimePoint = RunClockType::time_point;

constexpr milliseconds kTickInterval{100};
constexpr milliseconds kExitWait{5000};

// What a tick feeds from its one snapshot: the --out seconds, the metrics
// and the live line.
class RunOutputs {
 public:
  RunOutputs(Engine& engine, LiveDisplay& display, ResultSeriesWriter* series,
             MetricsBoard* metrics)
      : engine_(engine), display_(display), series_(series), metrics_(metrics) {}

  void Feed(const RunSnapshot& snapshot) {
    if (series_ != nullptr) {
      series_->Tick(snapshot);
      // The first second the file cannot take stops the run, as Ctrl+C would.
      if (!series_->Ok()) engine_.Stop();
    }
    if (metrics_ != nullptr) metrics_->Publish(snapshot);
    display_.Show(snapshot);
  }

 private:
  Engine& engine_;
  LiveDisplay& display_;
  ResultSeriesWriter* series_;
  MetricsBoard* metrics_;
};

// The run status, with the window's message pump played by the signal watch
// and the outputs during the fill-up.
class CliFront : public RunStatus {
 public:
  CliFront(Engine& engine, RunMonitor& monitor, RunOutputs& outputs)
      : RunStatus(engine), engine_(engine), monitor_(monitor), outputs_(outputs) {}

  // Ticks and the outputs go on during the fill-up; a restart that a tick
  // asks for here is kept for the main loop.
  void PumpMessages() override {
    const auto now = engine_.Clock().Now();
    if (now - last_tick_ < kTickInterval) return;
    last_tick_ = now;
    if (Tick(now)) restart_pending_ = true;
    outputs_.Feed(monitor_.Take(now));
  }

  // Every round of infinite mode is one run to the command line.
  void MarkRunStart() override {
    RunStatus::MarkRunStart();
    monitor_.MarkStart(Clock().RunStart);
  }

  bool TakeRestart() { return std::exchange(restart_pending_, false); }

 private:
  Engine& engine_;
  RunMonitor& monitor_;
  RunOutputs& outputs_;
  TimePoint last_tick_{};
  bool restart_pending_ = false;
};

RunDescription Describe(const CliOptions& options, std::int64_t started_wall_ms) {
  RunDescription d;
  const bool http = options.kind == TestKind::kHttp;
  d.command = http ? "http" : "smtp";
  d.server = http ? options.live.host : options.smtp_plan.server_text;
  if (http) {
    d.uri = options.request_files.urls_path.empty()
                ? options.live.url
                : "the URLs of " + options.request_files.urls_path;
  }
  d.threads = (http ? options.http_plan.max_threads : options.smtp_plan.max_threads).Read();
  d.pause_ms = (http ? options.http_plan.pause_ms : options.smtp_plan.pause_ms).Read();
  d.rate = options.rate;
  d.duration_ms = options.duration.count();
  d.started_wall_ms = started_wall_ms;
  return d;
}

// Runs `work` while a second thread turns a stop signal into `stop()`.
template <typename Stop, typename Work>
void WithStopRelay(SignalWatch& signals, Stop stop, Work work) {
  CancelSignal done;
  std::thread relay([&] {
    if (signals.Wait(milliseconds::max(), done.Fd())) stop();
  });
  struct Join {
    CancelSignal& done;
    std::thread& relay;
    ~Join() {
      done.Raise();
      relay.join();
    }
  } join{done, relay};
  work();
}

// Runs a start operation so that a stop signal becomes Engine::Stop(), and
// the fill-up's pauses end at once on Ctrl+C.
template <typename Start>
void StartWithStopRelay(Engine& engine, SignalWatch& signals, Start start) {
  WithStopRelay(
      signals, [&engine] { engine.Stop(); }, start);
}

// Where the run connects to, its port aside.
ServerAddress ServerOf(const CliOptions& options) {
  const bool http = options.kind == TestKind::kHttp;
  return ParseServerAddress(CutTo(http ? options.live.host : options.smtp_plan.server_text), 0);
}

// The server's host name, looked up once for the whole run before its
// clients start: off the loops, within --timeout, ended by a stop signal.
// Every connection goes to its answer, while what the run shows and sends
// (the Host header, the TLS server name) keeps the name. None for an address.
std::shared_ptr<const KnownName> LookUpServerName(const CliOptions& options, SignalWatch& signals) {
  const ServerAddress target = ServerOf(options);
  if (target.HostName.empty()) return nullptr;
  CancelSignal stop;
  LookupSettings settings;
  settings.ipv6 = options.ipv6;
  settings.dns_servers = DnsServersFromList(options.dns_server_list);
  settings.timeout_ms = options.timeout_ms;
  settings.cancel = &stop;
  LookupAnswer answer;
  WithStopRelay(
      signals, [&stop] { stop.Raise(); }, [&] { answer = LookUpHost(target.HostName, settings); });
  if (answer.status == LookupStatus::kNoSuchName) {
    std::fprintf(stderr, "brennick-cli: '%s' does not resolve: no such name\n",
                 target.HostName.c_str());
  } else if (answer.status == LookupStatus::kNoAnswer) {
    std::fprintf(stderr,
                 "brennick-cli: '%s' does not resolve: no DNS server answered within %d ms\n",
                 target.HostName.c_str(), options.timeout_ms);
  }
  return std::make_shared<const KnownName>(KnownName{target.HostName, std::move(answer)});
}

// The connections a run holds at once, and their family where the server's
// address, or the route a name takes without --ipv6, says it.
PortNeed PortNeedOf(const CliOptions& options, std::int64_t clients) {
  const ServerAddress target = ServerOf(options);
  PortNeed need{clients, false};
  if (!target.HostName.empty()) {
    if (options.ipv6) need.ipv6.reset();
  } else {
    need.ipv6 = options.ipv6 && IsIPv6Literal(target.Address);
  }
  return need;
}

// Why the run cannot start, said before anything connects: a file that
// cannot be sent, more memory mappings, descriptors or local ports than the
// system gives, a CA file that is no regular file. Loads the request files
// into `request`.
std::optional<int> RefuseInputs(const CliOptions& options, HttpRequestOptions& request) {
  const auto refuse = [](const std::string& problem) {
    std::fprintf(stderr, "brennick-cli: %s\n", problem.c_str());
    return kExitUsage;
  };
  if (options.kind == TestKind::kSmtp) {
    if (const auto problem = CheckPlanFiles(options.smtp_plan)) return refuse(*problem);
  } else if (const auto problem = LoadRequestFiles(options.request_files, request)) {
    return refuse(*problem);
  }
  const DescriptorNeed need = options.kind == TestKind::kHttp ? MostClients(options.http_plan)
                                                              : MostClients(options.smtp_plan);
  if (const auto problem = MappingProblem(need.clients, "--threads")) return refuse(*problem);
  if (const auto problem = DescriptorProblem(need.clients, need.files, "--threads")) {
    return refuse(*problem);
  }
  if (const auto problem = LocalPortProblem(PortNeedOf(options, need.clients),
                                            options.source_addresses, "--threads")) {
    return refuse(*problem);
  }
  if (!options.tls.ca_file.empty()) {
    // Opened so that a FIFO is refused, not waited for, before the TLS library reads it.
    UniqueFd ca;
    if (const auto problem = OpenRegularFile(options.tls.ca_file, ca)) {
      return refuse("cannot read the CA file '" + options.tls.ca_file + "': " + *problem);
    }
  }
  return std::nullopt;
}

// The metrics endpoint, served before anything connects, so that an
// address in use ends nothing under way; none without --metrics-listen.
struct Metrics {
  std::unique_ptr<MetricsBoard> board;
  std::unique_ptr<MetricsServer> server;
};
std::optional<Metrics> ServeMetrics(const CliOptions& options) {
  Metrics metrics;
  if (options.metrics_listen.empty()) return metrics;
  metrics.board = std::make_unique<MetricsBoard>(options.run_id, options.kind);
  std::string error;
  metrics.server = MetricsServer::Listen(
      options.metrics_listen,
      [board = metrics.board.get()](MetricsFormat format) { return board->Render(format); }, error);
  if (!metrics.server) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
    return std::nullopt;
  }
  return metrics;
}

// "30s", or "1500ms" for what is no whole number of seconds.
std::string WholeUnits(milliseconds time) {
  return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + "s"
                                  : std::to_string(time.count()) + "ms";
}

// The run's final figures stay served a while, so that a scraper sees its
// end; a stop signal, before or now, ends the wait.
void LingerForScrapes(const Metrics& metrics, const CliOptions& options, SignalWatch& signals) {
  if (!metrics.server || options.metrics_linger.count() <= 0 || signals.Arrived()) return;
  if (!options.quiet) {
    std::fprintf(stderr,
                 "brennick-cli: the final figures stay at http://%s/metrics for %s (Ctrl+C ends "
                 "this)\n",
                 options.metrics_listen.c_str(), WholeUnits(options.metrics_linger).c_str());
  }
  signals.Wait(options.metrics_linger);
}

EngineOptions EngineOptionsOf(const CliOptions& options, HttpRequestOptions request) {
  EngineOptions engine_options;
  engine_options.protocols = StandardProtocols();
  engine_options.client_timeout_ms = options.timeout_ms;
  engine_options.ipv6_default = options.ipv6;
  engine_options.dns_server_list = options.dns_server_list;
  engine_options.source_addresses = options.source_addresses;
  engine_options.connect_failure_limit = options.max_failures;
  engine_options.failed_items_finish = true;
  engine_options.ride_out_refusals = true;
  engine_options.not_http_fails_at_once = true;
  engine_options.keep_round_totals = true;
  engine_options.rate = options.rate;
  engine_options.duration = options.duration;
  engine_options.ramp = options.ramp;
  engine_options.warmup = options.warmup;
  if (options.kind == TestKind::kSmtp) engine_options.smtp = options.smtp_dialogue;
  engine_options.http = std::move(request);
  engine_options.loops = options.loops;
  if (options.thread_per_client) engine_options.execution = ClientExecution::kThreads;
  engine_options.tls_client = options.tls;
  engine_options.tls_resume = options.tls_resume;
  // h2 is asked for by ALPN. HTTP/1.1 is offered after it only so that a
  // server without h2 still ends the handshake, and the item fails by name.
  if (options.kind == TestKind::kHttp && engine_options.http.http2) {
    engine_options.tls_client.alpn = std::string("\x02h2\x08http/1.1", 12);
  }
  return engine_options;
}

bool UsesTls(const CliOptions& options) {
  return options.kind == TestKind::kSmtp ? options.live.ssl_smtp || options.smtp_dialogue.starttls
                                         : options.live.http_ssl;
}

// Starts the run's clients; a stop signal ends the fill-up at once.
void Start(Engine& engine, CliFront& front, const CliOptions& options, SignalWatch& signals) {
  StartWithStopRelay(engine, signals, [&] {
    if (options.kind == TestKind::kHttp) {
      StartHttpRun(engine, front, options.http_plan);
    } else {
      StartSmtpRun(engine, front, options.smtp_plan);
    }
  });
}

// How the run ended, and when.
struct Ending {
  RunEnd end = RunEnd::kGoingOn;
  TimePoint at{};
};

// Ticks until the run ends: each tick decides the end from one snapshot,
// and feeds it to the outputs while the run goes on.
Ending RunUntilEnd(Engine& engine, CliFront& front, RunMonitor& monitor, RunOutputs& outputs,
                   const CliOptions& options, SignalWatch& signals,
                   const ResultSeriesWriter* series) {
  Ending ending;
  while (ending.end == RunEnd::kGoingOn) {
    // Woken early when the run settles, so the end is seen at once.
    const bool signalled = signals.Wait(kTickInterval, engine.Settled().Fd());
    engine.RearmSettled();
    ending.at = engine.Clock().Now();
    RunFacts facts;
    facts.stopping = signalled || (series != nullptr && !series->Ok()) || engine.Stopping();
    // Read liveness first: with none alive, this tick sees the final counters.
    facts.clients_alive = engine.AliveClients() > 0;
    const bool restart = !facts.stopping && (front.Tick(ending.at) || front.TakeRestart());
    facts.target_reached = front.Clock().RunDone;
    facts.start_window_closed = engine.StartWindowClosed();
    facts.failure_limit_reached = engine.ConnectFailureLimitReached();
    const RunSnapshot snapshot = monitor.Take(ending.at);
    facts.target = snapshot.totals.target;
    facts.succeeded = snapshot.Succeeded();
    ending.end = DecideRunEnd(facts);
    if (facts.target_reached && restart && ending.end != RunEnd::kStopped) {
      // Infinite mode always starts the SMTP run again.
      StartWithStopRelay(engine, signals, [&] { StartSmtpRun(engine, front, options.smtp_plan); });
      ending.end = RunEnd::kGoingOn;
      continue;
    }
    if (ending.end == RunEnd::kStalled && facts.clients_alive) {
      // Past the limit nothing new starts: let the connects under way end
      // by themselves rather than count as stopped.
      if (engine.WaitForClients(kTickInterval)) ending.at = engine.Clock().Now();
    }
    if (ending.end == RunEnd::kGoingOn) outputs.Feed(snapshot);
  }
  return ending;
}

// The run's end as the summary tells it, from its last snapshot.
RunReport ReportOf(const RunSnapshot& snapshot, const Ending& ending, Engine& engine,
                   const CliOptions& options, std::int64_t start_wall_ms) {
  RunReport report;
  report.state = RunEndName(ending.end);
  report.snapshot = snapshot;
  report.untargeted = options.untargeted;
  report.tls = UsesTls(options);
  report.test = Describe(options, start_wall_ms);
  if (engine.ConnectFailureLimitReached()) {
    report.failures_in_a_row = engine.Options().connect_failure_limit;
  }
  report.pacing = engine.Pacing();
  for (const auto& [key, count] : snapshot.statistics.errors) {
    if (key.kind == OutcomeKind::kTlsFailed && key.code >= kTlsCertificateRefused &&
        !Http2Reason(key.kind, key.code) && engine.TLS() != nullptr) {
      report.tls_refusals[key.code] =
          engine.TLS()->VerifyErrorText(key.code - kTlsCertificateRefused);
    }
  }
  // Only a run that reached its end is judged; a stalled or stopped one keeps its state.
  if (options.thresholds.Any()) {
    report.thresholds = CheckThresholds(options.thresholds, snapshot.statistics);
    if (ending.end == RunEnd::kDone && !AllPassed(report.thresholds)) {
      report.state = kFailedThresholdsState;
    }
  }
  return report;
}

// The summary to standard output; false, with errno kept, when it is lost.
bool WriteSummary(const std::string& text) {
  return std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
         std::ferror(stdout) == 0;
}

int ExitCode(RunEnd end, const std::string& state) {
  if (state == kFailedThresholdsState) return kExitFailedThresholds;
  return end == RunEnd::kDone ? kExitDone : end == RunEnd::kStopped ? kExitStopped : kExitStalled;
}

}  // namespace

int RunLoadCommand(const CliOptions& options, SignalWatch& signals) {
  HttpRequestOptions request = options.http_request;
  if (const auto refused = RefuseInputs(options, request)) return *refused;
  std::optional<Metrics> metrics = ServeMetrics(options);
  if (!metrics) return kExitUsage;
  EngineOptions engine_options = EngineOptionsOf(options, std::move(request));
  engine_options.known_host = LookUpServerName(options, signals);
  Engine engine(options.live, engine_options);
  // Stopped during the look-up: the run ends before anything starts.
  if (engine_options.known_host != nullptr &&
      engine_options.known_host->answer.status == LookupStatus::kStopped) {
    engine.Stop();
  }
  std::unique_ptr<ResultSeriesWriter> series;
  if (!options.out_path.empty()) {
    std::string error;
    series = ResultSeriesWriter::Open(options.out_path, options.out_csv, options.run_id,
                                      options.shard.Text(), error);
    if (!series) {
      std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
      return kExitOutputLost;
    }
    series->Begin(engine.Clock().Now());
  }
  RunMonitor monitor(engine);
  if (metrics->board) metrics->board->Publish(monitor.Take(engine.Clock().Now()), true);
  LiveDisplay display(stderr, options.quiet, options.untargeted);
  RunOutputs outputs(engine, display, series.get(), metrics->board.get());
  CliFront front(engine, monitor, outputs);
  const std::int64_t start_wall_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (UsesTls(options) && engine.TLS() == nullptr) {
    std::fprintf(stderr,
                 options.tls.ca_file.empty()
                     ? "brennick-cli: TLS is not available (libssl.so.3 and libcrypto.so.3)\n"
                     : "brennick-cli: TLS is not available (libssl.so.3 and libcrypto.so.3), "
                       "or the CA file holds no certificate\n");
    return kExitUsage;
  }
  try {
    Start(engine, front, options, signals);
  } catch (const EConvertError& error) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.what());
    return kExitUsage;
  }
  const Ending ending =
      RunUntilEnd(engine, front, monitor, outputs, options, signals, series.get());

  engine.Stop();
  const bool all_gone = engine.WaitForClients(kExitWait);
  const RunSnapshot last = monitor.Take(ending.at);
  if (metrics->board) metrics->board->PublishFinal(last);
  const RunReport report = ReportOf(last, ending, engine, options, start_wall_ms);
  display.Finish(last, report.state);
  const RunSummary summary = RunSummary::FromReport(report, options.kind == TestKind::kHttp);
  // A result that is lost must not pass for the run's own end.
  const bool written =
      WriteSummary(options.json ? JsonLine(summary.ToJson()) : SummaryText(summary));
  const int write_error = errno;
  int code = ExitCode(ending.end, report.state);
  if (!written) {
    std::fprintf(stderr, "brennick-cli: standard output could not be written: %s\n",
                 std::strerror(write_error));
    code = kExitOutputLost;
  }
  if (series) {
    series->Finish(last, summary);
    if (!series->Ok()) {
      std::fprintf(stderr, "brennick-cli: %s\n", series->Error().c_str());
      code = kExitOutputLost;
    }
  }
  LingerForScrapes(*metrics, options, signals);
  // Clients stuck past the wait end with the process, as the window's do.
  if (!all_gone) std::_Exit(code);
  return code;
}

}  // namespace brennick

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
#include "cli/signal_watch.h"
#include "components/integer_text.h"
#include "engine/run_end.h"
#include "front/run_status.h"
#include "http/http_start.h"
#include "net/name_lookup.h"
#include "net/regular_file.h"
#include "net/unique_fd.h"
#include "plan/most_clients.h"
#include "plan/server_address.h"
#include "protocols/standard_protocols.h"
#include "runtime/descriptor_limit.h"
#include "smtp/smtp_start.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using TimePoint = RunClockType::time_point;

constexpr milliseconds kTickInterval{100};
constexpr milliseconds kExitWait{5000};
// The run status, with the window's message pump played by the signal watch
// and the live display during the fill-up.
class CliFront : public RunStatus {
 public:
  // `uses_tls`: the run's connections are TLS ones, so its report counts handshakes.
  CliFront(Engine& engine, SignalWatch& signals, LiveDisplay& display, bool untargeted,
           bool uses_tls)
      : RunStatus(engine),
        engine_(engine),
        signals_(signals),
        display_(display),
        untargeted_(untargeted),
        uses_tls_(uses_tls) {}

  // Ticks and the live line go on during the fill-up; a restart that a
  // tick asks for here is kept for the main loop.
  void PumpMessages() override {
    const auto now = engine_.Clock().Now();
    if (now - last_tick_ < kTickInterval) return;
    last_tick_ = now;
    if (Tick(now)) restart_pending_ = true;
    if (series_ != nullptr) {
      series_->Tick(now, engine_);
      // A result file that cannot take its seconds ends the run now, not at its end.
      if (!series_->Ok()) engine_.Stop();
    }
    if (metrics_ != nullptr) metrics_->Publish(engine_, now);
    display_.Show(StatusLine(Report(Panels().StatePanel, now)), now);
  }

  // Every round of infinite mode is one run to the command line.
  void MarkRunStart() override {
    RunStatus::MarkRunStart();
    if (!first_start_) first_start_ = Clock().RunStart;
  }

  bool TakeRestart() { return std::exchange(restart_pending_, false); }
  void WriteSeconds(ResultSeriesWriter* series) { series_ = series; }
  void PublishMetrics(MetricsBoard* metrics) { metrics_ = metrics; }

  RunReport Report(const std::string& state, TimePoint until) const {
    RunReport report;
    report.state = state;
    RunTotals totals = engine_.Totals();
    report.sample.Target = totals.target;
    report.sample.Finished = totals.finished;
    report.sample.Active = totals.active;
    report.sample.SocketFailures = totals.socket_failures;
    report.sample.Bytes = totals.bytes;
    report.sample.InfiniteMode = engine_.InfiniteMode();
    report.untargeted = untargeted_;
    report.started = totals.started;
    report.succeeded = totals.finished - totals.failed;
    report.failed = totals.failed;
    report.elapsed = std::chrono::round<milliseconds>(until - first_start_.value_or(until));
    report.failure_codes = std::move(totals.failure_codes);
    report.unopened_files = std::move(totals.message_file_failures);
    report.http_errors = totals.http_errors;
    report.refused_connects = totals.refused_connects;
    report.dispatch_failures = totals.dispatch_failures;
    report.connections_open = engine_.ConnectionsOpen();
    report.connections = totals.connections;
    report.connections_max = totals.connections_max;
    report.in_flight_max = totals.in_flight_max;
    if (uses_tls_) {
      report.tls_handshakes = totals.tls_handshakes;
      report.tls_resumed = totals.tls_resumed;
    }
    if (engine_.ConnectFailureLimitReached()) {
      report.failures_in_a_row = engine_.Options().connect_failure_limit;
    }
    report.statistics = engine_.Statistics();
    report.pacing = engine_.Pacing();
    for (const auto& [key, count] : report.statistics.errors) {
      if (key.kind == OutcomeKind::kTlsFailed && key.code >= kTlsCertificateRefused &&
          !Http2Reason(key.kind, key.code) && engine_.TLS() != nullptr) {
        report.tls_refusals[key.code] =
            engine_.TLS()->VerifyErrorText(key.code - kTlsCertificateRefused);
      }
    }
    return report;
  }

 private:
  Engine& engine_;
  SignalWatch& signals_;
  LiveDisplay& display_;
  const bool untargeted_;
  const bool uses_tls_;
  TimePoint last_tick_{};
  std::optional<TimePoint> first_start_;
  ResultSeriesWriter* series_ = nullptr;
  MetricsBoard* metrics_ = nullptr;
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

// The server's host name, looked up once for the whole run before its
// clients start: off the loops, within --timeout, ended by a stop signal.
// Every connection goes to its answer, while what the run shows and sends
// (the Host header, the TLS server name) keeps the name. None for an address.
std::shared_ptr<const KnownName> LookUpServerName(const CliOptions& options, SignalWatch& signals) {
  const bool http = options.kind == TestKind::kHttp;
  const ServerAddress target =
      ParseServerAddress(CutTo(http ? options.live.host : options.smtp_plan.server_text), 0);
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

}  // namespace

int RunLoadCommand(const CliOptions& options, SignalWatch& signals) {
  // A file that cannot be sent is said before anything connects.
  if (options.kind == TestKind::kSmtp) {
    if (const auto problem = CheckPlanFiles(options.smtp_plan)) {
      std::fprintf(stderr, "brennick-cli: %s\n", problem->c_str());
      return kExitUsage;
    }
  }
  HttpRequestOptions request = options.http_request;
  if (options.kind == TestKind::kHttp) {
    if (const auto problem = LoadRequestFiles(options.request_files, request)) {
      std::fprintf(stderr, "brennick-cli: %s\n", problem->c_str());
      return kExitUsage;
    }
  }
  const DescriptorNeed need = options.kind == TestKind::kHttp ? MostClients(options.http_plan)
                                                              : MostClients(options.smtp_plan);
  if (const auto problem = DescriptorProblem(need.clients, need.files, "--threads")) {
    std::fprintf(stderr, "brennick-cli: %s\n", problem->c_str());
    return kExitUsage;
  }
  // Served before anything connects, so that an address in use ends nothing under way.
  std::unique_ptr<MetricsBoard> metrics;
  std::unique_ptr<MetricsServer> metrics_server;
  if (!options.metrics_listen.empty()) {
    metrics = std::make_unique<MetricsBoard>(options.run_id);
    std::string error;
    metrics_server = MetricsServer::Listen(
        options.metrics_listen,
        [board = metrics.get()](MetricsFormat format) { return board->Render(format); }, error);
    if (!metrics_server) {
      std::fprintf(stderr, "brennick-cli: %s\n", error.c_str());
      return kExitUsage;
    }
  }
  EngineOptions engine_options;
  engine_options.protocols = StandardProtocols();
  engine_options.client_timeout_ms = options.timeout_ms;
  engine_options.ipv6_default = options.ipv6;
  engine_options.dns_server_list = options.dns_server_list;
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
  if (!options.tls.ca_file.empty()) {
    // Opened so that a FIFO is refused, not waited for, before the TLS library reads it.
    UniqueFd ca;
    if (const auto problem = OpenRegularFile(options.tls.ca_file, ca)) {
      std::fprintf(stderr, "brennick-cli: cannot read the CA file '%s': %s\n",
                   options.tls.ca_file.c_str(), problem->c_str());
      return kExitUsage;
    }
  }
  engine_options.known_host = LookUpServerName(options, signals);
  Engine engine(options.live, engine_options);
  // Stopped during the look-up: the run ends before anything starts.
  if (engine_options.known_host != nullptr &&
      engine_options.known_host->answer.status == LookupStatus::kStopped) {
    engine.Stop();
  }
  LiveDisplay display(stderr);
  const bool uses_tls = options.kind == TestKind::kSmtp
                            ? options.live.ssl_smtp || options.smtp_dialogue.starttls
                            : options.live.http_ssl;
  CliFront front(engine, signals, display, options.untargeted, uses_tls);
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
    front.WriteSeconds(series.get());
  }
  if (metrics) {
    metrics->Publish(engine, engine.Clock().Now(), true);
    front.PublishMetrics(metrics.get());
  }
  const bool http = options.kind == TestKind::kHttp;
  const std::int64_t start_wall_ms =
      std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();

  const bool tls =
      http ? options.live.http_ssl : options.live.ssl_smtp || options.smtp_dialogue.starttls;
  if (tls && engine.TLS() == nullptr) {
    std::fprintf(stderr,
                 options.tls.ca_file.empty()
                     ? "brennick-cli: TLS is not available (libssl.so.3 and libcrypto.so.3)\n"
                     : "brennick-cli: TLS is not available (libssl.so.3 and libcrypto.so.3), "
                       "or the CA file holds no certificate\n");
    return kExitUsage;
  }
  try {
    StartWithStopRelay(engine, signals, [&] {
      if (http) {
        StartHttpRun(engine, front, options.http_plan);
      } else {
        StartSmtpRun(engine, front, options.smtp_plan);
      }
    });
  } catch (const EConvertError& error) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.what());
    return kExitUsage;
  }

  RunEnd run_end = RunEnd::kGoingOn;
  TimePoint end;
  while (run_end == RunEnd::kGoingOn) {
    // Woken early when the run settles, so the end is seen at once.
    const bool signalled = signals.Wait(kTickInterval, engine.Settled().Fd());
    engine.RearmSettled();
    end = engine.Clock().Now();
    RunFacts facts;
    const bool out_lost = series && !series->Ok();
    facts.stopping = signalled || out_lost || engine.Stopping();
    // Read liveness first: with none alive, this tick sees the final counters.
    facts.clients_alive = engine.AliveClients() > 0;
    const bool restart = !facts.stopping && (front.Tick(end) || front.TakeRestart());
    facts.target_reached = front.Clock().RunDone;
    facts.start_window_closed = engine.StartWindowClosed();
    facts.failure_limit_reached = engine.ConnectFailureLimitReached();
    const RunTotals totals = engine.Totals();
    facts.target = totals.target;
    facts.succeeded = totals.finished - totals.failed;
    run_end = DecideRunEnd(facts);
    if (facts.target_reached && restart && run_end != RunEnd::kStopped) {
      // Infinite mode always starts the SMTP run again.
      StartWithStopRelay(engine, signals, [&] { StartSmtpRun(engine, front, options.smtp_plan); });
      run_end = RunEnd::kGoingOn;
      continue;
    }
    if (run_end == RunEnd::kStalled && facts.clients_alive) {
      // Past the limit nothing new starts: let the connects under way end
      // by themselves rather than count as stopped.
      if (engine.WaitForClients(kTickInterval)) end = engine.Clock().Now();
    }
    if (run_end != RunEnd::kGoingOn) break;
    if (series) {
      series->Tick(end, engine);
      // The first second the file cannot take stops the run, as Ctrl+C would.
      if (!series->Ok()) engine.Stop();
    }
    if (metrics) metrics->Publish(engine, end);
    display.Show(StatusLine(front.Report(front.Panels().StatePanel, end)), end);
  }
  const std::string state(RunEndName(run_end));

  engine.Stop();
  const bool all_gone = engine.WaitForClients(kExitWait);
  if (metrics) metrics->Publish(engine, engine.Clock().Now(), true);
  RunReport report = front.Report(state, end);
  report.test = Describe(options, start_wall_ms);
  // Only a run that reached its end is judged; a stalled or stopped one keeps its state.
  if (options.thresholds.Any()) {
    report.thresholds = CheckThresholds(options.thresholds, report.statistics);
    if (run_end == RunEnd::kDone && !AllPassed(report.thresholds)) {
      report.state = kFailedThresholdsState;
    }
  }
  display.Finish(StatusLine(report));
  const RunSummary summary = RunSummary::FromReport(report, http);
  const std::string text = options.json ? JsonLine(summary.ToJson()) : SummaryText(summary);
  // A result that is lost must not pass for the run's own end.
  const bool written =
      std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int write_error = errno;

  int code = run_end == RunEnd::kDone      ? kExitDone
             : run_end == RunEnd::kStopped ? kExitStopped
                                           : kExitStalled;
  if (report.state == kFailedThresholdsState) code = kExitFailedThresholds;
  if (!written) {
    std::fprintf(stderr, "brennick-cli: standard output could not be written: %s\n",
                 std::strerror(write_error));
    code = kExitOutputLost;
  }
  if (series) {
    series->Finish(end, engine, summary);
    if (!series->Ok()) {
      std::fprintf(stderr, "brennick-cli: %s\n", series->Error().c_str());
      code = kExitOutputLost;
    }
  }
  // Clients stuck past the wait end with the process, as the window's do.
  if (!all_gone) std::_Exit(code);
  return code;
}

}  // namespace brennick

#include "cli/load_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "cli/cli_report.h"
#include "cli/live_display.h"
#include "cli/plan_files.h"
#include "cli/signal_watch.h"
#include "components/integer_text.h"
#include "console/run_status.h"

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
  CliFront(Engine& engine, SignalWatch& signals, LiveDisplay& display)
      : RunStatus(engine), engine_(engine), signals_(signals), display_(display) {}

  // Ticks and the live line go on during the fill-up; a restart that a
  // tick asks for here is kept for the main loop.
  void PumpMessages() override {
    const auto now = engine_.Clock().Now();
    if (now - last_tick_ < kTickInterval) return;
    last_tick_ = now;
    if (Tick(now)) restart_pending_ = true;
    display_.Show(StatusLine(Report(Panels().StatePanel, now)), now);
  }

  bool TakeRestart() { return std::exchange(restart_pending_, false); }

  RunReport Report(const std::string& state, TimePoint until) const {
    RunReport report;
    report.state = state;
    const CounterValues counters = engine_.Counters();
    report.sample = SampleCounters(counters, engine_.InfiniteMode());
    report.started = counters.Started;
    report.elapsed = std::chrono::round<milliseconds>(until - Clock().RunStart);
    report.failure_codes = engine_.FailureCodes();
    report.unopened_files = engine_.MessageFileFailures();
    report.http_errors = counters.HttpErrors;
    report.statistics = engine_.Statistics();
    return report;
  }

 private:
  Engine& engine_;
  SignalWatch& signals_;
  LiveDisplay& display_;
  TimePoint last_tick_{};
  bool restart_pending_ = false;
};

// Runs a start operation while a second thread turns a stop signal into
// Engine::Stop(), so that the fill-up's pauses end at once on Ctrl+C.
template <typename Start>
void StartWithStopRelay(Engine& engine, SignalWatch& signals, Start start) {
  CancelSignal started;
  std::thread relay([&] {
    if (signals.Wait(milliseconds::max(), started.Fd())) engine.Stop();
  });
  struct Join {
    CancelSignal& started;
    std::thread& relay;
    ~Join() {
      started.Raise();
      relay.join();
    }
  } join{started, relay};
  start();
}

}  // namespace

int RunLoadCommand(const CliOptions& options, SignalWatch& signals) {
  // A file that cannot be sent is said before anything connects.
  if (options.kind == TestKind::kSmtp) {
    if (const auto problem = CheckPlanFiles(options.smtp)) {
      std::fprintf(stderr, "brennick-cli: %s\n", problem->c_str());
      return kExitUsage;
    }
  }
  EngineOptions engine_options;
  engine_options.client_timeout_ms = options.timeout_ms;
  engine_options.ipv6_default = options.ipv6;
  engine_options.dns_server_list = options.dns_server_list;
  Engine engine(options.live, engine_options);
  LiveDisplay display(stderr);
  CliFront front(engine, signals, display);
  const bool http = options.kind == TestKind::kHttp;

  if ((http ? options.live.http_ssl : options.live.ssl_smtp) && engine.TLS() == nullptr) {
    std::fprintf(stderr, "brennick-cli: TLS is not available (libssl.so.3 and libcrypto.so.3)\n");
    return kExitUsage;
  }
  try {
    StartWithStopRelay(engine, signals, [&] {
      if (http) {
        StartHTTPTestClick(engine, front, options.http);
      } else {
        SendAllButtonClick(engine, front, options.smtp);
      }
    });
  } catch (const EConvertError& error) {
    std::fprintf(stderr, "brennick-cli: %s\n", error.what());
    return kExitUsage;
  }

  std::string state;
  TimePoint end;
  for (;;) {
    // Woken early when the run settles, so the end is seen at once.
    if (signals.Wait(kTickInterval, engine.Settled().Fd()) || engine.Stopping()) {
      state = "Stopped";
      end = engine.Clock().Now();
      break;
    }
    engine.RearmSettled();
    end = engine.Clock().Now();
    const bool alive = engine.AliveClients() > 0;
    // Read liveness first: with none alive, this tick sees the final counters.
    const bool restart = front.Tick(end) || front.TakeRestart();
    if (front.Clock().RunDone) {
      if (!restart) {
        state = "Done";
        break;
      }
      // Infinite mode always starts the SMTP run again.
      StartWithStopRelay(engine, signals, [&] { SendAllButtonClick(engine, front, options.smtp); });
      continue;
    }
    if (!alive) {
      state = "Stalled";
      break;
    }
    display.Show(StatusLine(front.Report(front.Panels().StatePanel, end)), end);
  }

  engine.Stop();
  const bool all_gone = engine.WaitForClients(kExitWait);
  const RunReport report = front.Report(state, end);
  display.Finish(StatusLine(report));
  const std::string summary = options.json ? SummaryJson(report, http) : SummaryText(report, http);
  // A result that is lost must not pass for the run's own end.
  const bool written = std::fputs(summary.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
                       std::ferror(stdout) == 0;
  const int write_error = errno;

  int code = state == "Done" ? kExitDone : state == "Stalled" ? kExitStalled : kExitStopped;
  if (!written) {
    std::fprintf(stderr, "brennick-cli: standard output could not be written: %s\n",
                 std::strerror(write_error));
    code = kExitOutputLost;
  }
  // Clients stuck past the wait end with the process, as the window's do.
  if (!all_gone) std::_Exit(code);
  return code;
}

}  // namespace brennick

#include "front/run_status.h"

#include <map>
#include <utility>

#include "engine/run_end.h"
#include "front/stall_reason.h"
#include "net/transport.h"
#include "tls/tls_session.h"

namespace brennick {

void RunStatus::ClearButtonClick() {
  engine_.ResetCounters();
  clock_.RunDone = false;
  if (std::exchange(new_round_, false)) return;
  const std::string state = std::move(panels_.StatePanel);
  panels_ = StatusPanels{};
  panels_.StatePanel = state;
}

bool RunStatus::Tick(RunClockType::time_point now) {
  return TimerTimer(SampleCounters(engine_.Counters(), engine_.InfiniteMode()), clock_, panels_,
                    now);
}

void RunStatus::Settle(bool clients_alive, RunClockType::time_point now) {
  if (clock_.RunDone) return;
  RunFacts facts;
  facts.stopping = engine_.Stopping();
  facts.clients_alive = clients_alive;
  facts.start_window_closed = engine_.StartWindowClosed();
  facts.failure_limit_reached = engine_.ConnectFailureLimitReached();
  const RunTotals totals = engine_.Totals();
  facts.target = totals.target;
  facts.succeeded = totals.finished - totals.failed;
  const RunEnd end = DecideRunEnd(facts);
  // Past the failure limit nothing new starts: the connects under way end
  // by themselves, and the figures are final once they have.
  if (end == RunEnd::kGoingOn || (end == RunEnd::kStalled && clients_alive)) return;
  clock_.RunDone = true;
  // Painted even with no item finished: the zeros are the run's result.
  PaintFigures(SampleCounters(engine_.Counters(), engine_.InfiniteMode()),
               std::chrono::round<std::chrono::milliseconds>(now - clock_.RunStart), panels_);
  panels_.StatePanel = RunEndName(end);
  if (end == RunEnd::kStalled || end == RunEnd::kFailed) {
    const std::int32_t in_a_row =
        facts.failure_limit_reached ? engine_.Options().connect_failure_limit : 0;
    std::int32_t thread_limit = 0;
    engine_.Configure(
        [&](RunParameters& parameters, TSMTPConnection&) { thread_limit = parameters.MaxThreads; });
    const StatisticsSnapshot statistics = engine_.Statistics();
    std::map<int, std::string> tls_reasons;
    for (const auto& [key, count] : statistics.errors) {
      if (key.kind == OutcomeKind::kTlsFailed && key.code < kTlsCertificateRefused &&
          engine_.TLS() != nullptr) {
        tls_reasons[key.code] = engine_.TLS()->HandshakeFailureText(key.code);
      }
    }
    panels_.StateReason = StallReason(totals, statistics, in_a_row, thread_limit, tls_reasons);
  }
}

}  // namespace brennick

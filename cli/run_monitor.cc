#include "cli/run_monitor.h"

#include <algorithm>

#include "engine/engine.h"

namespace brennick {
namespace {

// Wide enough for a 64-bit count times 1000, 100 and 1024.
__extension__ typedef __int128 Wide;

// `count` / `unit` a second over `ms` (at least 1), truncated to hundredths,
// so that the decimal text of the figure is exact.
double PerSecond(std::int64_t count, std::int64_t unit, std::int64_t ms) {
  const Wide hundredths = Wide{count} * 1000 * 100 / (Wide{std::max<std::int64_t>(ms, 1)} * unit);
  return static_cast<double>(static_cast<std::int64_t>(hundredths)) / 100;
}

}  // namespace

double RunSnapshot::ItemsPerSec() const { return PerSecond(totals.finished, 1, elapsed.count()); }

double RunSnapshot::KbPerSec() const { return PerSecond(totals.bytes, 1024, elapsed.count()); }

RunSnapshot RunMonitor::Take(RunSnapshot::TimePoint now) {
  RunSnapshot s;
  s.at = now;
  s.elapsed = std::chrono::round<std::chrono::milliseconds>(now - first_start_.value_or(now));
  // An item is counted started before its outcome is recorded: read in
  // the other order, no outcome is of an item the totals have not started.
  s.statistics = engine_.Statistics();
  s.totals = engine_.Totals();
  s.connections_open = engine_.ConnectionsOpen();
  s.alive = engine_.TakeAliveSample(now);
  s.loop_lag_ms = engine_.TakeLoopLagMs();
  return s;
}

}  // namespace brennick

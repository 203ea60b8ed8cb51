#include "cli/run_summary.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "cli/checked_sum.h"
#include "engine/run_end.h"

namespace brennick {
namespace {

// Runs `add` on each part in turn; counts that add up past what they hold
// name the part that took them there.
template <typename Add>
void EachPart(const std::vector<RunSummary>& parts, Add add) {
  for (std::size_t i = 0; i < parts.size(); ++i) {
    try {
      add(parts[i]);
    } catch (const std::overflow_error& e) {
      throw MergeOverflowError(i, e.what());
    }
  }
}

// The sum of a figure that older files lack: none once a part lacks it,
// as it would not be of everything.
template <typename T, typename Get>
std::optional<T> SumOfEvery(const std::vector<RunSummary>& parts, Get get) {
  std::optional<T> sum = T{};
  EachPart(parts, [&](const RunSummary& part) {
    const std::optional<T> value = get(part);
    if (!value) sum = std::nullopt;
    if (!sum) return;
    if constexpr (std::integral<T>) {
      Add(*sum, *value);
    } else {
      *sum += *value;
    }
  });
  return sum;
}

// The same state everywhere, else the first that is not Done.
std::string MergedState(const std::vector<RunSummary>& parts) {
  const std::string done(RunEndName(RunEnd::kDone));
  for (const RunSummary& p : parts) {
    if (p.state != done) return p.state;
  }
  return done;
}

// Phases in the order the parts name them, the whole item last as a single
// run writes it.
std::vector<RunSummary::PhaseLatency> MergedLatency(const std::vector<RunSummary>& parts) {
  std::vector<std::string> order;
  std::map<std::string, LatencyHistogram> histograms;
  EachPart(parts, [&](const RunSummary& p) {
    for (const RunSummary::PhaseLatency& row : p.latency) {
      if (!histograms.contains(row.name)) order.push_back(row.name);
      Add(histograms[row.name], row.latency.histogram);
    }
  });
  if (const auto item = std::find(order.begin(), order.end(), "item"); item != order.end()) {
    std::rotate(item, item + 1, order.end());
  }
  std::vector<RunSummary::PhaseLatency> rows;
  for (const std::string& name : order) {
    rows.push_back({name, LatencyFigures::Of(histograms.at(name))});
  }
  return rows;
}

std::vector<RunSummary::Error> MergedErrors(const std::vector<RunSummary>& parts) {
  using Key = std::tuple<std::string, std::string, int>;
  std::map<Key, RunSummary::Error> by_key;
  EachPart(parts, [&](const RunSummary& p) {
    for (const RunSummary::Error& e : p.errors) {
      const auto [it, added] = by_key.try_emplace({e.kind, e.phase, e.code}, e);
      if (added) continue;
      Add(it->second.count, e.count);
      if (!it->second.reason) it->second.reason = e.reason;
    }
  });
  std::vector<RunSummary::Error> errors;
  for (auto& [key, e] : by_key) errors.push_back(std::move(e));
  std::stable_sort(errors.begin(), errors.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return errors;
}

// An open loop's rates add up as the shards ran side by side, its late
// starts as histograms; none when no part was paced.
std::optional<RunSummary::Pacing> MergedPacing(const std::vector<RunSummary>& parts) {
  std::vector<RunSummary> paced;
  for (const RunSummary& p : parts) {
    if (p.pacing) paced.push_back(p);
  }
  if (paced.empty()) return std::nullopt;
  RunSummary::Pacing sum;
  LatencyHistogram late;
  EachPart(parts, [&](const RunSummary& p) {
    if (!p.pacing) return;
    sum.requested += p.pacing->requested;
    sum.achieved += p.pacing->achieved;
    Add(late, p.pacing->late.histogram);
  });
  // Only a run with a ramp has these.
  sum.ramp_requested =
      SumOfEvery<double>(paced, [](const RunSummary& p) { return p.pacing->ramp_requested; });
  sum.ramp_achieved =
      SumOfEvery<double>(paced, [](const RunSummary& p) { return p.pacing->ramp_achieved; });
  sum.late = LatencyFigures::Of(late);
  return sum;
}

// What was run is the same on every part: the describing one's, started
// when the first part did. Each machine ran its own clients at once; the
// rate is the whole run's on each.
std::optional<RunSummary::Test> MergedTest(const std::vector<RunSummary>& parts,
                                           std::size_t describing) {
  if (std::none_of(parts.begin(), parts.end(),
                   [](const RunSummary& p) { return p.test.has_value(); })) {
    return std::nullopt;
  }
  RunSummary::Test test = parts.at(describing).test.value_or(RunSummary::Test{});
  std::optional<std::int64_t> started;
  std::optional<std::int64_t> threads;
  for (const RunSummary& p : parts) {
    if (!p.test) continue;
    if (const auto& wall = p.test->started_wall) started = std::min(started.value_or(*wall), *wall);
    if (const auto& more = p.test->threads) threads = threads.value_or(0) + *more;
  }
  if (started) test.started_wall = started;
  if (threads) test.threads = threads;
  return test;
}

}  // namespace

RunSummary RunSummary::Merge(const std::vector<RunSummary>& parts, std::size_t describing) {
  RunSummary out;
  out.state = MergedState(parts);
  std::set<std::int32_t> missing;
  for (const RunSummary& p : parts) {
    out.partial = out.partial || p.partial;
    missing.insert(p.missing_shards.begin(), p.missing_shards.end());
  }
  out.missing_shards.assign(missing.begin(), missing.end());
  out.partial = out.partial || !missing.empty();
  out.succeeded = SumOfEvery<std::int64_t>(parts, [](const RunSummary& p) { return p.succeeded; });
  out.failed = SumOfEvery<std::int64_t>(parts, [](const RunSummary& p) { return p.failed; });
  // Both or neither, so that they add up to the finished items.
  if (!out.succeeded || !out.failed) out.succeeded = out.failed = std::nullopt;
  // The shards ran side by side: their connections, and their peaks, add up.
  out.connections =
      SumOfEvery<std::int64_t>(parts, [](const RunSummary& p) { return p.connections; });
  out.connections_max =
      SumOfEvery<std::int64_t>(parts, [](const RunSummary& p) { return p.connections_max; });
  out.in_flight_max =
      SumOfEvery<std::int64_t>(parts, [](const RunSummary& p) { return p.in_flight_max; });
  EachPart(parts, [&](const RunSummary& p) {
    for (const auto& [total, more] : {std::pair{&out.target, p.target},
                                      {&out.finished, p.finished},
                                      {&out.started, p.started},
                                      {&out.active, p.active},
                                      {&out.socket_failures, p.socket_failures},
                                      {&out.refused_connects, p.refused_connects},
                                      {&out.dispatch_failures, p.dispatch_failures},
                                      {&out.bytes, p.bytes}}) {
      Add(*total, more);
    }
    out.elapsed_ms = std::max(out.elapsed_ms, p.elapsed_ms);
    // Rates add up: the shards ran side by side.
    out.items_per_sec += p.items_per_sec;
    out.kb_per_sec += p.kb_per_sec;
    for (const auto& [code, count] : p.failure_codes) Add(out.failure_codes[code], count);
    for (const auto& [file, why] : p.unopened_files) out.unopened_files[file] = why;
    if (p.http) {
      if (!out.http) out.http = RunSummary::Http{};
      Add(out.http->errors, p.http->errors);
      for (const auto& [code, count] : p.http->status) Add(out.http->status[code], count);
    }
    if (p.tls) {
      if (!out.tls) out.tls = RunSummary::Tls{};
      Add(out.tls->handshakes, p.tls->handshakes);
      Add(out.tls->resumed, p.tls->resumed);
    }
  });
  out.latency = MergedLatency(parts);
  out.errors = MergedErrors(parts);
  out.pacing = MergedPacing(parts);
  out.test = MergedTest(parts, describing);
  return out;
}

}  // namespace brennick

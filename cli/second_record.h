#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "stats/latency_histogram.h"

namespace brennick {

// One second of a result file, as --out writes it and merge and report
// read it: the only place its keys are spelled. The optional figures are
// those that files written before them lack.
struct SecondRecord {
  std::string run;
  std::string shard;
  std::int64_t t = 0;
  std::int64_t wall = 0;  // Unix time of its end, ms
  // Items in the second.
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::optional<std::int64_t> succeeded;
  std::optional<std::int64_t> failed;
  // Clients alive at its end.
  std::int64_t alive = 0;
  // Connections opened in the second; the most open at once and the most
  // items in flight at once are the run's so far.
  std::optional<std::int64_t> connections;
  std::optional<std::int64_t> connections_max;
  std::optional<std::int64_t> in_flight_max;
  // The most clients alive at once in it, and their mean over it.
  std::optional<std::int64_t> alive_max;
  std::optional<double> alive_mean;
  std::optional<double> items_per_sec;
  std::optional<double> kb_per_sec;
  // Failed items by kind.
  std::map<std::string, std::uint64_t> errors;
  std::optional<double> p50_ms;
  std::optional<double> p99_ms;
  LatencyHistogram histogram;
  // The exact figures behind the rates, so that merged seconds stay exact.
  std::int64_t bytes = 0;
  std::optional<double> ms;
  std::optional<double> loop_lag_ms;
  // Items by the status of their status line; none in files from before
  // they were counted.
  std::optional<std::map<int, std::uint64_t>> http_status;

  // Throws std::invalid_argument (or a JSON error) for a field that a
  // reader of seconds would take wrongly, or not at all.
  static SecondRecord FromJson(const nlohmann::ordered_json& line);
  nlohmann::ordered_json ToJson() const;
};

}  // namespace brennick

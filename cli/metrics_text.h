#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plan/run_state.h"
#include "stats/run_statistics.h"

namespace brennick {

// The figures of a run at one moment, as a scrape shows them.
struct MetricsSample {
  std::string run_id;
  // The protocol's phases and codes are the ones shown, from the first scrape.
  TestKind test = TestKind::kHttp;
  std::int64_t started = 0;
  std::int64_t succeeded = 0;
  std::int64_t failed = 0;
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
  std::int64_t connections = 0;
  std::int64_t live_connections = 0;
  // The run is over: these are its final figures.
  bool ended = false;
  StatisticsSnapshot statistics;
};

enum class MetricsFormat { kPrometheus, kOpenMetrics };

// OpenMetrics when the Accept header names it, else the Prometheus text format.
MetricsFormat FormatForAccept(std::string_view accept);
std::string_view ContentType(MetricsFormat format);

// The upper bounds of the latency histograms' buckets, in seconds; +Inf follows.
inline constexpr double kLatencyBoundsSeconds[] = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                   0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                   1,      2.5,     5,      10,    30,     60};

// Every metric of the sample, names starting "brennick_", each carrying
// run_id. Every counter whose labels are known before the run is there at 0.
std::string RenderMetrics(const MetricsSample& sample, MetricsFormat format);

// The system error an error quotes, by its errno name ("ECONNREFUSED"), or
// none for an error that quotes none (a reply, a certificate, HTTP/2).
std::optional<std::string> SystemErrorName(const ErrorKey& key);

// A label's value written between its quotes.
std::string EscapeLabelValue(std::string_view value);
// A kind's or phase's name as a label value: "TLS handshake" is "tls_handshake".
std::string SnakeName(std::string_view name);

}  // namespace brennick

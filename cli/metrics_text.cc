#include "cli/metrics_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <span>
#include <vector>

#include "net/win_socket_error.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// The phases each protocol's items go through, shown from the first scrape.
constexpr Phase kSmtpPhases[] = {
    Phase::kConnect,  Phase::kTls,       Phase::kGreeting, Phase::kHelo, Phase::kEhlo,
    Phase::kStartTls, Phase::kAuth,      Phase::kMail,     Phase::kRcpt, Phase::kData,
    Phase::kBody,     Phase::kEndOfData, Phase::kRset,     Phase::kQuit};
constexpr Phase kHttpPhases[] = {Phase::kConnect, Phase::kTls,          Phase::kRequest,
                                 Phase::kHeader,  Phase::kResponseBody, Phase::kQueue};

std::string Number(double value) {
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char text[32];
  const auto end =
      std::to_chars(std::begin(text), std::end(text), value, std::chars_format::general).ptr;
  return std::string(text, end);
}

// OpenMetrics writes a bucket's bound as a float, "1.0" rather than "1".
std::string Bound(double seconds, MetricsFormat format) {
  std::string text = Number(seconds);
  if (format == MetricsFormat::kOpenMetrics && !std::isinf(seconds) &&
      text.find_first_of(".e") == std::string::npos) {
    text += ".0";
  }
  return text;
}

class Writer {
 public:
  Writer(const MetricsSample& sample, MetricsFormat format) : sample_(sample), format_(format) {}

  // The family's HELP and TYPE (and in OpenMetrics its UNIT). A counter's
  // family is named without "_total" there, with it in the Prometheus format.
  void Family(std::string_view name, std::string_view type, std::string_view help,
              std::string_view unit = {}) {
    std::string family(name);
    const bool open = format_ == MetricsFormat::kOpenMetrics;
    if (open && type == "counter") family.resize(family.size() - std::string_view("_total").size());
    out_ += "# HELP " + family + " " + std::string(help) + "\n";
    out_ += "# TYPE " + family + " " + std::string(type) + "\n";
    if (open && !unit.empty()) out_ += "# UNIT " + family + " " + std::string(unit) + "\n";
  }

  void Sample(std::string_view name, const Labels& labels, const std::string& value) {
    out_ += name;
    out_ += "{run_id=\"" + EscapeLabelValue(sample_.run_id) + "\"";
    for (const auto& [label, text] : labels) {
      out_ += ",";
      out_ += label;
      out_ += "=\"" + EscapeLabelValue(text) + "\"";
    }
    out_ += "} " + value + "\n";
  }

  void Counter(std::string_view name, std::string_view help, std::int64_t value,
               std::string_view unit = {}) {
    Family(name, "counter", help, unit);
    Sample(name, {}, std::to_string(value));
  }

  void Gauge(std::string_view name, std::string_view help, const std::string& value) {
    Family(name, "gauge", help);
    Sample(name, {}, value);
  }

  // The engine's buckets go to the first bound at or above their midpoint:
  // a count is off by at most half a bucket, 1/128 of its value.
  void Histogram(std::string_view name, const Labels& labels, const LatencyHistogram& h) {
    constexpr std::size_t kBounds = std::size(kLatencyBoundsSeconds);
    std::vector<std::uint64_t> below(kBounds + 1);
    double sum_us = 0;
    for (const auto& [index, count] : h.ToCompact().buckets) {
      const double mid = static_cast<double>(LatencyHistogram::BucketLowerBound(index) +
                                             LatencyHistogram::BucketUpperBound(index)) /
                         2;
      sum_us += mid * static_cast<double>(count);
      std::size_t b = 0;
      while (b < kBounds && mid > kLatencyBoundsSeconds[b] * 1e6) ++b;
      below[b] += count;
    }
    std::uint64_t cumulative = 0;
    const std::string bucket = std::string(name) + "_bucket";
    for (std::size_t b = 0; b <= kBounds; ++b) {
      cumulative += below[b];
      Labels with_le = labels;
      with_le.emplace_back("le", Bound(b < kBounds ? kLatencyBoundsSeconds[b] : INFINITY, format_));
      Sample(bucket, with_le, std::to_string(cumulative));
    }
    Sample(std::string(name) + "_sum", labels, Number(sum_us / 1e6));
    Sample(std::string(name) + "_count", labels, std::to_string(cumulative));
  }

  std::string Take() {
    if (format_ == MetricsFormat::kOpenMetrics) out_ += "# EOF\n";
    return std::move(out_);
  }

 private:
  const MetricsSample& sample_;
  const MetricsFormat format_;
  std::string out_;
};

}  // namespace

MetricsFormat FormatForAccept(std::string_view accept) {
  return accept.find("application/openmetrics-text") != std::string_view::npos
             ? MetricsFormat::kOpenMetrics
             : MetricsFormat::kPrometheus;
}

std::string_view ContentType(MetricsFormat format) {
  return format == MetricsFormat::kOpenMetrics
             ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
             : "text/plain; version=0.0.4; charset=utf-8";
}

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string SnakeName(std::string_view name) {
  std::string out;
  for (const char c : name) {
    out += std::isalnum(static_cast<unsigned char>(c)) != 0
               ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
               : '_';
  }
  return out;
}

std::optional<std::string> SystemErrorName(const ErrorKey& key) {
  if (key.code <= 0 || Http2Reason(key.kind, key.code)) return std::nullopt;
  int error = 0;
  switch (key.kind) {
    case OutcomeKind::kFileUnreadable:
      error = key.code;
      break;
    case OutcomeKind::kConnectFailed:
    case OutcomeKind::kTimedOut:
    case OutcomeKind::kReset:
    case OutcomeKind::kClosedEarly:
    case OutcomeKind::kFailed:
      error = ErrnoFromWinSock(key.code);
      break;
    default:
      return std::nullopt;
  }
  const char* name = ::strerrorname_np(error);
  return name != nullptr ? std::string(name) : std::to_string(error);
}

std::string RenderMetrics(const MetricsSample& sample, MetricsFormat format) {
  const StatisticsSnapshot& s = sample.statistics;
  const bool smtp = sample.test == TestKind::kSmtp;
  const std::span<const Phase> phases =
      smtp ? std::span<const Phase>(kSmtpPhases) : std::span<const Phase>(kHttpPhases);
  Writer w(sample, format);
  w.Counter("brennick_items_started_total", "Items started.", sample.started);
  w.Counter("brennick_items_succeeded_total", "Items that ended well.", sample.succeeded);
  w.Counter("brennick_items_failed_total", "Items that failed.", sample.failed);
  w.Counter("brennick_sent_bytes_total", "Bytes the connections wrote (before TLS).",
            sample.bytes_sent, "bytes");
  w.Counter("brennick_received_bytes_total", "Bytes the connections read (after TLS).",
            sample.bytes_received, "bytes");
  w.Counter("brennick_connections_opened_total", "Connections opened.", sample.connections);

  // One error, four views of it: its kind, its phase, and the code it
  // quotes, whichever kind of code that is.
  std::map<OutcomeKind, std::uint64_t> by_kind;
  std::map<Phase, std::uint64_t> by_phase;
  std::map<std::string, std::uint64_t> by_errno;
  std::map<int, std::uint64_t> by_reply;
  for (const auto& [key, count] : s.errors) {
    by_kind[key.kind] += count;
    by_phase[key.phase] += count;
    if (auto name = SystemErrorName(key)) by_errno[*name] += count;
    if (smtp && key.kind == OutcomeKind::kRejected) by_reply[key.code] += count;
  }
  w.Family("brennick_errors_total", "counter",
           "Failed connects and failed items, by how they ended.");
  for (std::size_t k = 0; k < kOutcomeKindCount; ++k) {
    const auto kind = static_cast<OutcomeKind>(k);
    if (kind == OutcomeKind::kFinished) continue;
    w.Sample("brennick_errors_total", {{"kind", SnakeName(OutcomeKindName(kind))}},
             std::to_string(by_kind[kind]));
  }
  w.Family("brennick_phase_errors_total", "counter",
           "Failed connects and failed items, by the phase they ended in.");
  for (const Phase phase : phases) {
    w.Sample("brennick_phase_errors_total", {{"phase", SnakeName(PhaseName(phase))}},
             std::to_string(by_phase[phase]));
  }
  w.Family("brennick_system_errors_total", "counter",
           "Errors that the system reported, by its errno name.");
  for (const auto& [name, count] : by_errno) {
    w.Sample("brennick_system_errors_total", {{"errno", name}}, std::to_string(count));
  }
  if (smtp) {
    w.Family("brennick_smtp_reply_errors_total", "counter",
             "Items the server refused, by the code of its reply.");
    for (const auto& [code, count] : by_reply) {
      w.Sample("brennick_smtp_reply_errors_total", {{"code", std::to_string(code)}},
               std::to_string(count));
    }
  } else {
    w.Family("brennick_http_responses_total", "counter", "HTTP responses by their status code.");
    for (const auto& [status, count] : s.http_status) {
      w.Sample("brennick_http_responses_total", {{"code", std::to_string(status)}},
               std::to_string(count));
    }
  }

  w.Gauge("brennick_live_connections", "Clients with an item under way, each on its connection.",
          std::to_string(sample.live_connections));
  w.Gauge("brennick_run_ended", "1 once the run has ended: every figure is then its last.",
          sample.ended ? "1" : "0");
  w.Family("brennick_build_info", "gauge", "The program serving these figures: always 1.");
  w.Sample("brennick_build_info", {{"version", BRENNICK_VERSION}}, "1");

  w.Family("brennick_item_duration_seconds", "histogram",
           "Whole items that finished, from the start of the connect to the last byte.", "seconds");
  w.Histogram("brennick_item_duration_seconds", {}, s.items);
  w.Family("brennick_phase_duration_seconds", "histogram", "Time spent in each phase.", "seconds");
  for (const Phase phase : phases) {
    w.Histogram("brennick_phase_duration_seconds", {{"phase", SnakeName(PhaseName(phase))}},
                s.phases[static_cast<std::size_t>(phase)]);
  }
  return w.Take();
}

}  // namespace brennick

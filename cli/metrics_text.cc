#include "cli/metrics_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <iterator>
#include <vector>

namespace brennick {
namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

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

std::string RenderMetrics(const MetricsSample& sample, MetricsFormat format) {
  Writer w(sample, format);
  w.Counter("brennick_items_started_total", "Items started.", sample.started);
  w.Counter("brennick_items_succeeded_total", "Items that ended well.", sample.succeeded);
  w.Counter("brennick_items_failed_total", "Items that failed.", sample.failed);
  w.Counter("brennick_payload_bytes_total",
            "Bytes of the items: messages sent (SMTP), responses received (HTTP).", sample.bytes,
            "bytes");

  w.Family("brennick_errors_total", "counter",
           "Items that ended in an error, by its kind, the phase it ended in and its code.");
  for (const auto& [key, count] : sample.statistics.errors) {
    w.Sample("brennick_errors_total",
             {{"kind", SnakeName(OutcomeKindName(key.kind))},
              {"phase", SnakeName(PhaseName(key.phase))},
              {"code", std::to_string(key.code)}},
             std::to_string(count));
  }
  if (!sample.statistics.http_status.empty()) {
    w.Family("brennick_http_responses_total", "counter", "HTTP responses by their status code.");
    for (const auto& [status, count] : sample.statistics.http_status) {
      w.Sample("brennick_http_responses_total", {{"code", std::to_string(status)}},
               std::to_string(count));
    }
  }

  w.Gauge("brennick_live_connections", "Clients with an item under way, each on its connection.",
          std::to_string(sample.live_connections));
  w.Gauge("brennick_items_per_second", "Items finished per second over the last second.",
          Number(sample.items_per_second));

  w.Family("brennick_item_duration_seconds", "histogram",
           "Whole items that finished, from the start of the connect to the last byte.", "seconds");
  w.Histogram("brennick_item_duration_seconds", {}, sample.statistics.items);
  w.Family("brennick_phase_duration_seconds", "histogram",
           "Time spent in each phase that items reached.", "seconds");
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    const LatencyHistogram& h = sample.statistics.phases[p];
    if (h.Count() == 0) continue;
    w.Histogram("brennick_phase_duration_seconds",
                {{"phase", SnakeName(PhaseName(static_cast<Phase>(p)))}}, h);
  }
  return w.Take();
}

}  // namespace brennick

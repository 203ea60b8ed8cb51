#include "cli/metrics_text.h"

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/metrics_server.h"
#include "net/transport.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

MetricsSample Sample() {
  MetricsSample s;
  s.run_id = "run-7";
  s.started = 12;
  s.succeeded = 9;
  s.failed = 2;
  s.bytes_sent = 4096;
  s.bytes_received = 512;
  s.live_connections = 1;
  // 50 µs, 2 ms, 2 ms, 70 s: the first bound, the sixth, and past the last.
  for (const std::int64_t us : {50, 2000, 2000, 70'000'000}) s.statistics.items.Record(us);
  s.statistics.phases[static_cast<std::size_t>(Phase::kTls)].Record(300);
  s.statistics.errors[{OutcomeKind::kConnectFailed, Phase::kConnect, 10061}] = 2;
  s.statistics.http_status[503] = 2;
  return s;
}

bool HasLine(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l == line) return true;
  }
  return false;
}

TEST(MetricsText, EachFormatNamesItsFamiliesAndSamples) {
  struct Row {
    MetricsFormat format;
    std::string line;
  };
  const Row rows[] = {
      {MetricsFormat::kPrometheus, "# TYPE brennick_items_started_total counter"},
      {MetricsFormat::kPrometheus, "# HELP brennick_items_started_total Items started."},
      {MetricsFormat::kPrometheus, "brennick_items_started_total{run_id=\"run-7\"} 12"},
      {MetricsFormat::kPrometheus, "brennick_items_succeeded_total{run_id=\"run-7\"} 9"},
      {MetricsFormat::kPrometheus, "brennick_items_failed_total{run_id=\"run-7\"} 2"},
      {MetricsFormat::kPrometheus, "brennick_sent_bytes_total{run_id=\"run-7\"} 4096"},
      {MetricsFormat::kPrometheus, "brennick_received_bytes_total{run_id=\"run-7\"} 512"},
      {MetricsFormat::kPrometheus, "brennick_live_connections{run_id=\"run-7\"} 1"},
      {MetricsFormat::kPrometheus, "# TYPE brennick_live_connections gauge"},
      {MetricsFormat::kPrometheus, "brennick_run_ended{run_id=\"run-7\"} 0"},
      {MetricsFormat::kPrometheus,
       "brennick_errors_total{run_id=\"run-7\",kind=\"connect_failed\"} 2"},
      {MetricsFormat::kPrometheus,
       "brennick_http_responses_total{run_id=\"run-7\",code=\"503\"} 2"},
      {MetricsFormat::kPrometheus, "# TYPE brennick_phase_duration_seconds histogram"},
      {MetricsFormat::kPrometheus,
       "brennick_phase_duration_seconds_count{run_id=\"run-7\",phase=\"tls_handshake\"} 1"},
      // OpenMetrics names a counter's family without its suffix, and gives units.
      {MetricsFormat::kOpenMetrics, "# TYPE brennick_items_started counter"},
      {MetricsFormat::kOpenMetrics, "brennick_items_started_total{run_id=\"run-7\"} 12"},
      {MetricsFormat::kOpenMetrics, "# UNIT brennick_sent_bytes bytes"},
      {MetricsFormat::kOpenMetrics, "# UNIT brennick_item_duration_seconds seconds"},
      {MetricsFormat::kOpenMetrics,
       "brennick_item_duration_seconds_bucket{run_id=\"run-7\",le=\"1.0\"} 3"},
  };
  for (const Row& row : rows) {
    EXPECT_TRUE(HasLine(RenderMetrics(Sample(), row.format), row.line)) << row.line;
  }
}

TEST(MetricsText, OnlyOpenMetricsEndsWithEof) {
  const std::string open = RenderMetrics(Sample(), MetricsFormat::kOpenMetrics);
  const std::string plain = RenderMetrics(Sample(), MetricsFormat::kPrometheus);
  EXPECT_TRUE(open.ends_with("\n# EOF\n"));
  EXPECT_EQ(plain.find("# EOF"), std::string::npos);
  EXPECT_EQ(plain.find("# UNIT"), std::string::npos);
  EXPECT_TRUE(plain.ends_with("\n"));
}

TEST(MetricsText, BucketsAreCumulativeAndEndInInf) {
  const std::string text = RenderMetrics(Sample(), MetricsFormat::kPrometheus);
  const std::string p = "brennick_item_duration_seconds_bucket{run_id=\"run-7\",le=\"";
  struct Row {
    std::string le;
    int count;
  };
  const Row rows[] = {{"0.0001", 1}, {"0.001", 1}, {"0.0025", 3}, {"60", 3}, {"+Inf", 4}};
  for (const Row& row : rows) {
    EXPECT_TRUE(HasLine(text, p + row.le + "\"} " + std::to_string(row.count))) << row.le;
  }
  EXPECT_TRUE(HasLine(text, "brennick_item_duration_seconds_count{run_id=\"run-7\"} 4"));
  // Every bound once, in ascending order, never falling.
  std::istringstream in(text);
  std::vector<double> counts;
  for (std::string l; std::getline(in, l);) {
    if (l.starts_with(p)) counts.push_back(std::stod(l.substr(l.rfind(' ') + 1)));
  }
  ASSERT_EQ(counts.size(), std::size(kLatencyBoundsSeconds) + 1);
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  // The sum is within half a bucket of 70.004050 s.
  const std::size_t at = text.find("brennick_item_duration_seconds_sum{run_id=\"run-7\"} ");
  ASSERT_NE(at, std::string::npos);
  const double sum = std::stod(text.substr(text.find("} ", at) + 2));
  EXPECT_NEAR(sum, 70.00405, 70.0 / 128);
}

// Before anything happened, every series whose labels are known already is
// there at 0, so that rate() and increase() see the first error and phase.
TEST(MetricsText, EveryKnownSeriesIsThereFromTheStart) {
  struct Row {
    TestKind test;
    bool present;
    std::string line;
  };
  const Row rows[] = {
      {TestKind::kHttp, true, "brennick_items_failed_total{run_id=\"r\"} 0"},
      {TestKind::kHttp, true, "brennick_sent_bytes_total{run_id=\"r\"} 0"},
      {TestKind::kHttp, true, "brennick_errors_total{run_id=\"r\",kind=\"time_out\"} 0"},
      {TestKind::kHttp, true, "brennick_errors_total{run_id=\"r\",kind=\"internal\"} 0"},
      {TestKind::kHttp, false, "brennick_errors_total{run_id=\"r\",kind=\"finished\"} 0"},
      {TestKind::kHttp, true,
       "brennick_phase_errors_total{run_id=\"r\",phase=\"response_body\"} 0"},
      {TestKind::kHttp, true,
       "brennick_phase_duration_seconds_count{run_id=\"r\",phase=\"request\"} 0"},
      {TestKind::kHttp, false, "brennick_phase_errors_total{run_id=\"r\",phase=\"greeting\"} 0"},
      {TestKind::kHttp, true, "# TYPE brennick_http_responses_total counter"},
      {TestKind::kHttp, false, "# TYPE brennick_smtp_reply_errors_total counter"},
      {TestKind::kSmtp, true, "brennick_phase_errors_total{run_id=\"r\",phase=\"end_of_data\"} 0"},
      {TestKind::kSmtp, true,
       "brennick_phase_duration_seconds_count{run_id=\"r\",phase=\"greeting\"} 0"},
      {TestKind::kSmtp, false, "brennick_phase_errors_total{run_id=\"r\",phase=\"request\"} 0"},
      {TestKind::kSmtp, true, "# TYPE brennick_smtp_reply_errors_total counter"},
      {TestKind::kSmtp, false, "# TYPE brennick_http_responses_total counter"},
  };
  for (const Row& row : rows) {
    MetricsSample s;
    s.run_id = "r";
    s.test = row.test;
    EXPECT_EQ(HasLine(RenderMetrics(s, MetricsFormat::kPrometheus), row.line), row.present)
        << row.line;
  }
  const std::string text = RenderMetrics(MetricsSample{}, MetricsFormat::kPrometheus);
  const std::size_t info = text.find("\nbrennick_build_info{run_id=\"\",version=\"");
  ASSERT_NE(info, std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find('\n', info + 1) - 4, 4), "\"} 1") << text;
}

// Each kind of code in a family of its own: a label never means an errno
// in one series and a reply in the next.
TEST(MetricsText, ErrorsAreCountedByKindByPhaseAndByTheirCode) {
  MetricsSample s;
  s.run_id = "r";
  s.test = TestKind::kSmtp;
  s.statistics.errors[{OutcomeKind::kConnectFailed, Phase::kConnect, 10061}] = 2;
  s.statistics.errors[{OutcomeKind::kReset, Phase::kRcpt, 10054}] = 1;
  s.statistics.errors[{OutcomeKind::kRejected, Phase::kRcpt, 550}] = 3;
  s.statistics.errors[{OutcomeKind::kRejected, Phase::kMail, 451}] = 1;
  s.statistics.errors[{OutcomeKind::kFileUnreadable, Phase::kData, ENOENT}] = 1;
  // Codes of HTTP/2 and TLS quote no system error.
  s.statistics.errors[{OutcomeKind::kFailed, Phase::kData, kHttp2ProtocolError}] = 1;
  s.statistics.errors[{OutcomeKind::kTlsFailed, Phase::kTls, kTlsCertificateRefused + 10}] = 1;
  const std::string text = RenderMetrics(s, MetricsFormat::kPrometheus);
  for (const std::string line : {
           "brennick_errors_total{run_id=\"r\",kind=\"connect_failed\"} 2",
           "brennick_errors_total{run_id=\"r\",kind=\"rejected\"} 4",
           "brennick_errors_total{run_id=\"r\",kind=\"failed\"} 1",
           "brennick_phase_errors_total{run_id=\"r\",phase=\"rcpt\"} 4",
           "brennick_phase_errors_total{run_id=\"r\",phase=\"data\"} 2",
           "brennick_system_errors_total{run_id=\"r\",errno=\"ECONNREFUSED\"} 2",
           "brennick_system_errors_total{run_id=\"r\",errno=\"ECONNRESET\"} 1",
           "brennick_system_errors_total{run_id=\"r\",errno=\"ENOENT\"} 1",
           "brennick_smtp_reply_errors_total{run_id=\"r\",code=\"550\"} 3",
           "brennick_smtp_reply_errors_total{run_id=\"r\",code=\"451\"} 1",
       }) {
    EXPECT_TRUE(HasLine(text, line)) << line;
  }
  std::istringstream in(text);
  int system_errors = 0;
  for (std::string l; std::getline(in, l);) system_errors += l.starts_with("brennick_system_");
  EXPECT_EQ(system_errors, 3) << text;
}

TEST(MetricsText, LabelValuesAreEscaped) {
  struct Row {
    std::string raw;
    std::string written;
  };
  const Row rows[] = {
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(EscapeLabelValue(row.raw), row.written);
    MetricsSample s;
    s.run_id = row.raw;
    EXPECT_NE(RenderMetrics(s, MetricsFormat::kPrometheus)
                  .find("brennick_items_started_total{run_id=\"" + row.written + "\"} 0\n"),
              std::string::npos)
        << row.written;
  }
}

TEST(MetricsText, KindAndPhaseNamesBecomeLabelValues) {
  EXPECT_EQ(SnakeName("TLS handshake"), "tls_handshake");
  EXPECT_EQ(SnakeName("end of data"), "end_of_data");
  EXPECT_EQ(SnakeName("time-out"), "time_out");
}

TEST(MetricsText, TheAcceptHeaderChoosesTheFormat) {
  struct Row {
    std::string accept;
    MetricsFormat format;
  };
  const Row rows[] = {
      {"", MetricsFormat::kPrometheus},
      {"text/plain;version=0.0.4;q=0.5,*/*;q=0.1", MetricsFormat::kPrometheus},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       MetricsFormat::kOpenMetrics},
  };
  for (const Row& row : rows) EXPECT_EQ(FormatForAccept(row.accept), row.format) << row.accept;
}

TEST(MetricsReply, OnlyGetOfMetricsIsServed) {
  struct Row {
    std::string request;
    std::string status_line;
    std::string also;
  };
  const Row rows[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK",
       "Content-Type: text/plain; version=0.0.4"},
      {"GET /metrics?x=1 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "page"},
      {"GET /metrics HTTP/1.1\r\naccept: application/openmetrics-text\r\n\r\n", "HTTP/1.1 200 OK",
       "Content-Type: application/openmetrics-text"},
      {"POST /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: GET"},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: GET"},
      {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Connection: close"},
      {"GET /metricsx HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not Found"},
      {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request", "Content-Length: 12"},
  };
  const MetricsServer::Page page = [](MetricsFormat) { return std::string("page"); };
  for (const Row& row : rows) {
    const std::string reply = MetricsReply(row.request, page);
    EXPECT_TRUE(reply.starts_with(row.status_line + "\r\n")) << reply;
    EXPECT_NE(reply.find(row.also), std::string::npos) << reply;
  }
}

TEST(ListenAddress, OnlyNumericAddressesWithAPortAreTaken) {
  struct Row {
    std::string text;
    bool ok;
  };
  const Row rows[] = {
      {"127.0.0.1:9464", true},
      {"[::1]:9464", true},
      {":9464", true},
      {"0.0.0.0:1", true},
      {"localhost:9464", false},
      {"127.0.0.1", false},
      {"127.0.0.1:", false},
      {"127.0.0.1:0", false},
      {"127.0.0.1:65536", false},
      {"127.0.0.1:+80", false},
      {"[::1]", false},
      {"::1:9464", false},
      {"300.0.0.1:80", false},
      {"", false},
  };
  for (const Row& row : rows) {
    ListenAddress where;
    EXPECT_EQ(!ParseListenAddress(row.text, where).has_value(), row.ok) << row.text;
  }
}

}  // namespace
}  // namespace brennick

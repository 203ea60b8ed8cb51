#include "cli/run_summary.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_report.h"
#include "engine/run_end.h"
#include "net/transport.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::ordered_json;

// A run with every figure a summary can have: SMTP refused, cut and stalled
// on its connects, or HTTP paced with a ramp, statuses and limits.
RunReport ReportOf(bool http) {
  RunReport r;
  RunTotals& t = r.snapshot.totals;
  t.target = 10;
  t.finished = 7;
  t.active = 2;
  t.socket_failures = 3;
  t.bytes = 123'456;
  t.started = 9;
  t.failed = http ? 2 : 7;
  r.snapshot.elapsed = std::chrono::milliseconds(4'321);
  t.failure_codes = {{10061, 2}, {10060, 1}};
  t.refused_connects = 2;
  t.connections = 5;
  t.connections_max = 2;
  t.in_flight_max = 3;
  StatisticsSnapshot& s = r.snapshot.statistics;
  s.phases[static_cast<std::size_t>(Phase::kConnect)].Record(1'500);
  s.phases[static_cast<std::size_t>(http ? Phase::kHeader : Phase::kRcpt)].Record(2'500, 2);
  s.items.Record(9'000);
  s.items.Record(12'345);
  RunDescription& d = r.test;
  d.command = http ? "http" : "smtp";
  d.started_wall_ms = 1'767'323'045'000;
  if (http) {
    r.state = "Done";
    t.http_errors = 1;
    s.errors = {{{OutcomeKind::kRejected, Phase::kHeader, 404}, 1},
                {{OutcomeKind::kTimedOut, Phase::kResponseBody, 0}, 1}};
    s.http_status = {{0, 1}, {200, 5}, {404, 1}};
    r.pacing.requested_rate = 50;
    r.pacing.achieved_rate = 48.25;
    r.pacing.ramped = true;
    r.pacing.ramp_requested_rate = 25;
    r.pacing.ramp_achieved_rate = 24.5;
    s.late.Record(1'200);
    s.late.Record(5'000);
    r.thresholds = {{"max-p99", 10, 12.4, false}, {"max-error-rate", 5, 2.5, true}};
    d.server = "127.0.0.1:8080";
    d.uri = "/1k.dat";
    d.threads = 4;
    d.rate = 50;
    d.duration_ms = 3'000;
  } else {
    r.state = std::string(RunEndName(RunEnd::kFailed));
    t.message_file_failures = {{"gone.eml", ENOENT}};
    r.failures_in_a_row = 3;
    const int refused = kTlsCertificateRefused + 62;
    s.errors = {{{OutcomeKind::kRejected, Phase::kRcpt, 550}, 4},
                {{OutcomeKind::kTlsFailed, Phase::kTls, refused}, 2},
                {{OutcomeKind::kReset, Phase::kBody, 0}, 1}};
    r.tls_refusals = {{refused, "hostname mismatch"}};
    d.server = "127.0.0.1:25";
    d.threads = 2;
    d.pause_ms = 50;
  }
  return r;
}

// The program's version in place of VERSION.
std::string WithVersion(std::string text, const std::string& json) {
  const std::string version = ordered_json::parse(json)["test"]["version"];
  text.replace(text.find("VERSION"), 7, version);
  return text;
}

// What the command line wrote before the summary was one type, with
// schema_version added: the bytes must stay the same.
TEST(RunSummary, TheRunsJsonAndTextAreTheBytesTheyWere) {
  const struct {
    bool http;
    std::string json;
    std::string text;
  } cases[] = {
      {false,
       R"({"schema_version":2,"state":"Failed","target":10,"finished":7,"succeeded":0,"failed":7,)"
       R"("started":9,"active":2,"socket_failures":3,"refused_connects":2,"bytes":123456,)"
       R"("connections":5,"connections_max":2,"in_flight_max":3,)"
       R"("elapsed_ms":4321,"items_per_sec":1.61,"kb_per_sec":27.9,"failure_codes":{"10060":1,)"
       R"("10061":2},"unopened_files":{"gone.eml":"No such file or directory"},)"
       R"("latency_ms":{"connect":{"p50":1.5,"p90":1.5,"p99":1.5,"p99_9":1.5,"max":1.5,"count":1,)"
       R"("histogram":{"unit":"us","sub_bucket_bits":6,"min":1500,"max":1500,"buckets":[[349,)"
       R"(1]]}},"RCPT":{"p50":2.5,"p90":2.5,"p99":2.5,"p99_9":2.5,"max":2.5,"count":2,)"
       R"("histogram":{"unit":"us","sub_bucket_bits":6,"min":2500,"max":2500,"buckets":[[398,)"
       R"(2]]}},"item":{"p50":9.024,"p90":12.345,"p99":12.345,"p99_9":12.345,"max":12.345,)"
       R"("count":2,"histogram":{"unit":"us","sub_bucket_bits":6,"min":9000,"max":12345,)"
       R"("buckets":[[518,1],[544,1]]}}},"errors":[{"kind":"rejected","phase":"RCPT","code":550,)"
       R"("count":4},{"kind":"TLS failed","phase":"TLS handshake","code":1062,"count":2,)"
       R"("reason":"hostname mismatch"},{"kind":"reset","phase":"body","code":0,"count":1}],)"
       R"("test":{"command":"smtp","server":"127.0.0.1:25","threads":2,"pause_ms":50,)"
       R"("started_wall":1767323045000,"version":"VERSION"}})",
       "Failed items:   7 of 7 finished\n"
       "Time:           4.321 s\n"
       "Connections:    2\n"
       "Items/s:        1.61\n"
       "KB:             120.56\n"
       "Items:          7 of 10\n"
       "Succeeded:      0\n"
       "Failed:         7\n"
       "KB/s:           27.90\n"
       "Socket errors:  3\n"
       "Refused connects: 2\n"
       "Connections opened: 5 (at most 2 at once, 3 items in flight)\n"
       "  failed connects: 1 x ETIMEDOUT (10060) timed out\n"
       "  failed connects: 2 x ECONNREFUSED (10061) connection refused\n"
       "Latency (ms)          p50        p90        p99      p99.9        max      count\n"
       "  connect             1.500      1.500      1.500      1.500      1.500          1\n"
       "  RCPT                2.500      2.500      2.500      2.500      2.500          2\n"
       "  item                9.024     12.345     12.345     12.345     12.345          2\n"
       "Errors:\n"
       "  RCPT 550 × 4\n"
       "  TLS certificate refused (hostname mismatch) × 2\n"
       "  reset (body) × 1\n"
       "State:          Failed\n"
       "Why:            no item succeeded: 3 connects in a row failed with no item finished; 4 of "
       "7 failed items ended with RCPT 550; cannot open message file 'gone.eml': No such file or "
       "directory\n"},
      {true,
       R"({"schema_version":2,"state":"Done","target":10,"finished":7,"succeeded":5,"failed":2,)"
       R"("started":9,"active":2,"socket_failures":3,"refused_connects":2,"bytes":123456,)"
       R"("connections":5,"connections_max":2,"in_flight_max":3,)"
       R"("elapsed_ms":4321,"items_per_sec":1.61,"kb_per_sec":27.9,"failure_codes":{"10060":1,)"
       R"("10061":2},"unopened_files":{},"latency_ms":{"connect":{"p50":1.5,"p90":1.5,"p99":1.5,)"
       R"("p99_9":1.5,"max":1.5,"count":1,"histogram":{"unit":"us","sub_bucket_bits":6,"min":1500,)"
       R"("max":1500,"buckets":[[349,1]]}},"header":{"p50":2.5,"p90":2.5,"p99":2.5,"p99_9":2.5,)"
       R"("max":2.5,"count":2,"histogram":{"unit":"us","sub_bucket_bits":6,"min":2500,"max":2500,)"
       R"("buckets":[[398,2]]}},"item":{"p50":9.024,"p90":12.345,"p99":12.345,"p99_9":12.345,)"
       R"("max":12.345,"count":2,"histogram":{"unit":"us","sub_bucket_bits":6,"min":9000,)"
       R"("max":12345,"buckets":[[518,1],[544,1]]}}},"errors":[{"kind":"time-out",)"
       R"("phase":"response body","code":0,"count":1},{"kind":"rejected","phase":"header",)"
       R"("code":404,"count":1}],"http_errors":1,"http_status":{"0":1,"200":5,"404":1},)"
       R"("rate_requested":50.0,"rate_achieved":48.25,"rate_requested_ramp":25.0,)"
       R"("rate_achieved_ramp":24.5,"late":{"count":2,"p50_ms":1.208,"p99_ms":5.0,"max_ms":5.0,)"
       R"("histogram":{"unit":"us","sub_bucket_bits":6,"min":1200,"max":5000,"buckets":[[331,1],)"
       R"([462,1]]}},"thresholds":[{"name":"max-p99","limit":10.0,"value":12.4,"passed":false},)"
       R"({"name":"max-error-rate","limit":5.0,"value":2.5,"passed":true}],)"
       R"("test":{"command":"http","server":"127.0.0.1:8080","uri":"/1k.dat","threads":4,)"
       R"("pause_ms":0,"rate":50.0,"duration_ms":3000,"started_wall":1767323045000,)"
       R"("version":"VERSION"}})",
       "Failed items:   2 of 7 finished\n"
       "Time:           4.321 s\n"
       "Connections:    2\n"
       "Items/s:        1.61\n"
       "KB:             120.56\n"
       "Items:          7 of 10\n"
       "Succeeded:      5\n"
       "Failed:         2\n"
       "KB/s:           27.90\n"
       "Socket errors:  3\n"
       "Refused connects: 2\n"
       "Connections opened: 5 (at most 2 at once, 3 items in flight)\n"
       "  failed connects: 1 x ETIMEDOUT (10060) timed out\n"
       "  failed connects: 2 x ECONNREFUSED (10061) connection refused\n"
       "HTTP errors:    1 (whole responses of status 400 or above)\n"
       "Rate:           50.0 items/s requested, 48.2 achieved after the ramp\n"
       "Ramp:           25.0 items/s requested on average, 24.5 achieved\n"
       "Late starts:    2 (ms late: p50 1.208, p99 5.000, max 5.000)\n"
       "Latency (ms)          p50        p90        p99      p99.9        max      count\n"
       "  connect             1.500      1.500      1.500      1.500      1.500          1\n"
       "  header              2.500      2.500      2.500      2.500      2.500          2\n"
       "  item                9.024     12.345     12.345     12.345     12.345          2\n"
       "Errors:\n"
       "  time-out (response body) × 1\n"
       "  HTTP 404 × 1\n"
       "HTTP status:\n"
       "  none × 1\n"
       "  200 × 5\n"
       "  404 × 1\n"
       "Thresholds:\n"
       "  max-p99: 12.400 ms, limit 10.000 ms, over by 2.400 ms\n"
       "  max-error-rate: 2.500 %, limit 5.000 %, passed\n"
       "State:          Done\n"},
  };
  for (const auto& c : cases) {
    const RunSummary summary = RunSummary::FromReport(ReportOf(c.http), c.http);
    const std::string json = JsonLine(summary.ToJson());
    EXPECT_EQ(json, WithVersion(c.json, json) + "\n") << c.http;
    EXPECT_EQ(SummaryText(summary), c.text) << c.http;
  }
}

TEST(RunSummary, DispatchFailuresAreAFailureOfTheirOwn) {
  RunReport report = ReportOf(false);
  report.snapshot.totals.dispatch_failures = 3;
  report.snapshot.statistics.errors[{OutcomeKind::kInternal, Phase::kConnect, 0}] = 3;
  const RunSummary s = RunSummary::FromReport(report, false);
  const ordered_json json = s.ToJson();
  EXPECT_EQ(json["dispatch_failures"], 3);
  EXPECT_EQ(RunSummary::FromJson(json).dispatch_failures, 3);
  EXPECT_EQ(RunSummary::Merge({s, s}, 0).dispatch_failures, 6);
  const std::string text = SummaryText(s);
  EXPECT_NE(text.find("Dispatch failures: 3 (clients with no memory, fiber or thread to run on)\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  internal (connect) \u00d7 3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("; dispatch failures: 3 (no memory, fiber or thread for a client)"),
            std::string::npos)
      << text;
}

// Only a run over TLS has them; a merge adds up the parts that have them.
TEST(RunSummary, TlsHandshakesAndResumedOnesAreInAnyRunOverTls) {
  RunReport report = ReportOf(true);
  report.tls = true;
  report.snapshot.totals.tls_handshakes = 20;
  report.snapshot.totals.tls_resumed = 19;
  const RunSummary s = RunSummary::FromReport(report, true);
  const RunSummary plain = RunSummary::FromReport(ReportOf(true), true);
  const ordered_json json = s.ToJson();
  EXPECT_EQ(json["tls"], (ordered_json{{"handshakes", 20}, {"resumed", 19}}));
  EXPECT_FALSE(plain.ToJson().contains("tls"));
  const RunSummary read = RunSummary::FromJson(json);
  ASSERT_TRUE(read.tls);
  EXPECT_EQ(read.tls->resumed, 19);
  const RunSummary merged = RunSummary::Merge({s, plain, s}, 1);
  ASSERT_TRUE(merged.tls);
  EXPECT_EQ(merged.tls->handshakes, 40);
  EXPECT_EQ(merged.tls->resumed, 38);
  EXPECT_FALSE(RunSummary::Merge({plain, plain}, 0).tls);
  EXPECT_NE(SummaryText(s).find("TLS handshakes: 20 (19 resumed)\n"), std::string::npos)
      << SummaryText(s);
  EXPECT_EQ(SummaryText(plain).find("TLS handshakes"), std::string::npos);
  // A run over TLS whose handshakes all failed still says so.
  report.snapshot.totals.tls_handshakes = 0;
  report.snapshot.totals.tls_resumed = 0;
  EXPECT_EQ(RunSummary::FromReport(report, true).ToJson()["tls"]["handshakes"], 0);

  ordered_json more_resumed = json;
  more_resumed["tls"]["resumed"] = 21;
  EXPECT_THROW((void)RunSummary::FromJson(more_resumed), std::invalid_argument);
}

TEST(RunSummary, ReadsBackWhatItWritesAfterTheLinesHead) {
  RunSummary merged = RunSummary::FromReport(ReportOf(true), true);
  merged.partial = true;
  merged.missing_shards = {2, 4};
  merged.test->shards = 4;
  merged.succeeded.reset();
  merged.failed.reset();
  const ordered_json head = {{"type", "summary"}, {"run", "r"}, {"shard", "merged"}};
  for (const RunSummary& s : {RunSummary::FromReport(ReportOf(false), false), merged}) {
    const ordered_json json = s.ToJson(head);
    std::vector<std::string> first;
    for (const auto& [key, value] : json.items()) {
      if (first.size() < 5) first.push_back(key);
    }
    EXPECT_EQ(first, (std::vector<std::string>{"type", "run", "shard", "schema_version", "state"}));
    EXPECT_EQ(RunSummary::FromJson(json).ToJson(head), json);
  }
}

TEST(RunSummary, ReadsEveryVersionUpToItsOwnAndRefusesNewerOnes) {
  const struct {
    const char* version;  // the value of schema_version; none: no key
    std::int64_t newer;   // 0: read, -1: refused as no summary
  } cases[] = {{nullptr, 0}, {"1", 0},   {"2", 0},    {"3", 3},      {"99", 99},
               {"0", -1},    {"-2", -1}, {"2.0", -1}, {"\"2\"", -1}, {"null", -1}};
  for (const auto& c : cases) {
    ordered_json json = {
        {"target", 0}, {"finished", 0}, {"started", 0}, {"latency_ms", ordered_json::object()}};
    if (c.version) json["schema_version"] = ordered_json::parse(c.version);
    const std::string name = c.version ? c.version : "none";
    try {
      (void)RunSummary::FromJson(json);
      EXPECT_EQ(c.newer, 0) << name;
    } catch (const NewerSummaryError& e) {
      EXPECT_EQ(e.version(), c.newer) << name;
      EXPECT_EQ(std::string(e.what()), "a result of schema version " + std::to_string(c.newer) +
                                           "; this brennick-cli reads up to version 2: use a "
                                           "newer one");
    } catch (const std::exception& e) {
      EXPECT_EQ(c.newer, -1) << name << ": " << e.what();
    }
  }
}

TEST(RunSummary, AMergeAddsUpAndKeepsItsFiguresConsistent) {
  const std::vector<RunSummary> parts{RunSummary::FromReport(ReportOf(false), false),
                                      RunSummary::FromReport(ReportOf(true), true)};
  const RunSummary merged = RunSummary::Merge(parts, 1);
  EXPECT_EQ(merged.state, RunEndName(RunEnd::kFailed));
  EXPECT_EQ(merged.finished, 14);
  ASSERT_TRUE(merged.succeeded && merged.failed);
  EXPECT_EQ(merged.finished, *merged.succeeded + *merged.failed);
  EXPECT_EQ(merged.started, merged.finished + merged.active);
  EXPECT_EQ(merged.failure_codes, (std::map<int, std::int64_t>{{10060, 2}, {10061, 4}}));
  EXPECT_EQ(merged.latency.back().name, "item");
  EXPECT_EQ(merged.latency.back().latency.count, 4U);
  // The refused certificate keeps its reason; the limits judged one part alone.
  ASSERT_FALSE(merged.errors.empty());
  EXPECT_EQ(merged.errors.front().kind, "rejected");
  EXPECT_EQ(merged.errors[1].reason, "hostname mismatch");
  EXPECT_TRUE(merged.thresholds.empty());
  ASSERT_TRUE(merged.test && merged.http && merged.pacing);
  EXPECT_EQ(merged.test->command, "http");
  EXPECT_EQ(merged.test->threads, 6);
  EXPECT_EQ(merged.pacing->requested, 50);
  EXPECT_FALSE(merged.partial);

  // A part from before items were told apart: neither sum is of everything.
  std::vector<RunSummary> older = parts;
  older[0].failed.reset();
  const RunSummary lacking = RunSummary::Merge(older, 0);
  EXPECT_FALSE(lacking.succeeded.has_value());
  EXPECT_FALSE(lacking.failed.has_value());
}

TEST(MergeAndReportCommands, ReadAFileWithoutSchemaVersionAndRefuseANewerOne) {
  testing::TempDir dir;
  const std::string histogram =
      R"({"unit":"us","sub_bucket_bits":6,"min":5000,"max":5000,"buckets":[[462,2]]})";
  const std::string second =
      R"({"type":"second","run":"r","shard":"1/1","t":1,"wall":1000,"started":2,"finished":2,)"
      R"("alive":0,"items_per_sec":2.0,"kb_per_sec":1.0,"errors":{},"p50_ms":5.0,"p99_ms":5.0,)"
      R"("histogram":)" +
      histogram + R"(,"bytes":1024,"ms":1000})" + "\n";
  // As files were written before the summary had a version.
  const std::string summary =
      R"({"type":"summary","run":"r","shard":"1/1",VERSION"state":"Done","target":2,)"
      R"("finished":2,"succeeded":2,"failed":0,"started":2,"active":0,"socket_failures":0,)"
      R"("refused_connects":0,"bytes":1024,"elapsed_ms":1000,"items_per_sec":2.0,)"
      R"("kb_per_sec":1.0,"failure_codes":{},"unopened_files":{},"latency_ms":{"item":)"
      R"({"p50":5.0,"p90":5.0,"p99":5.0,"p99_9":5.0,"max":5.0,"count":2,"histogram":)" +
      histogram + R"(}},"errors":[]})" + "\n";
  const auto file = [&](const std::string& name, const std::string& version) {
    std::string line = summary;
    line.replace(line.find("VERSION"), 7, version);
    return dir.Write(name, second + line);
  };
  const std::string old = file("old.jsonl", "");
  const std::string newer = file("newer.jsonl", R"("schema_version":99,)");
  const std::string page = dir.File("page.html");
  const std::string refusal = "brennick-cli: '" + newer +
                              "' is a result of schema version 99; this brennick-cli reads up to "
                              "version 2: use a newer one\n";
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;  // a part of it; the whole when the exit code is 2
  } cases[] = {
      {{"merge", old}, 0, R"("shard":"merged","schema_version":2,"state":"Done")"},
      {{"report", old, "-o", page}, 0, ""},
      {{"merge", newer}, 2, refusal},
      {{"merge", old, newer}, 2, refusal},
      {{"report", newer, "-o", page}, 2, refusal},
      {{"report", old, "--baseline", newer, "-o", page}, 2, refusal},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun ran = testing::RunProgram(argv);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << name << ": " << ran.output;
    if (c.exit_code == 2) {
      EXPECT_EQ(ran.output, c.output) << name;
    } else {
      EXPECT_NE(ran.output.find(c.output), std::string::npos) << name << ": " << ran.output;
    }
  }
  EXPECT_NE(testing::ReadFile(page).find("<td class=\"name\">finished</td><td>2</td>"),
            std::string::npos);
}

}  // namespace
}  // namespace brennick

/*
 * Turns the report of a run into a RunSummary, and a RunSummary into JSON and back. FromReport
 * fills the summary from one snapshot, ToJson lays it out as keys in a fixed order, and FromJson
 * rebuilds it from such an object once the schema version is settled. Histograms travel with the
 * latency figures, so a percentile that a file leaves out can be worked out again on reading. An
 * empty optional gives no key and an absent key gives an empty optional, so what an older file did
 * not know stays unknown through a read and a rewrite.
 */
#include "cli/run_summary.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "cli/cli_report.h"
#include "cli/json_fields.h"
#include "cli/result_file.h"
#include "stats/http2_reason.h"

namespace brennick {
namespace {

using Json = nlohmann::ordered_json;

// Phases that some item went through, then the whole finished item.
std::vector<RunSummary::PhaseLatency> Latencies(const StatisticsSnapshot& s) {
  std::vector<RunSummary::PhaseLatency> rows;
  for (std::size_t p = 0; p < kPhaseCount; ++p) {
    // A phase with an empty histogram gets no row: its percentiles would read as times of 0 that
    // nobody measured. The rows keep the order of the Phase values, and this becomes the order of
    // the keys under "latency_ms".
    if (s.phases[p].Count() > 0) {
      rows.push_back(
          {std::string(PhaseName(static_cast<Phase>(p))), LatencyFigures::Of(s.phases[p])});
    }
  }
  if (s.items.Count() > 0) rows.push_back({"item", LatencyFigures::Of(s.items)});
  return rows;
}

// Most frequent first.
std::vector<RunSummary::Error> ErrorsByCount(const StatisticsSnapshot& s,
                                             const std::map<int, std::string>& tls_refusals) {
  // Copied into pairs whose key is not const, so that the sort can move them.
  std::vector<std::pair<ErrorKey, std::uint64_t>> sorted(s.errors.begin(), s.errors.end());
  // Stable, so errors with equal counts stay in the order in which `s.errors` holds them: counts
  // of 3, 7 and 3 come out as 7, 3, 3 with the first 3 still ahead of the second.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<RunSummary::Error> errors;
  for (const auto& [key, count] : sorted) {
    RunSummary::Error error{std::string(OutcomeKindName(key.kind)),
                            std::string(PhaseName(key.phase)), key.code, count, std::nullopt};
    // The HTTP/2 reason goes first, and the server's own words are added only to such a reason.
    // The refusals are keyed by code alone, so the kind has to be tested too: the same number
    // under another kind of error would otherwise borrow a certificate's reason.
    if (auto http2 = Http2Reason(key.kind, key.code)) {
      error.reason = std::move(http2);
      if (const auto said = s.details.find(key); said != s.details.end()) {
        *error.reason += ": the server answered \"" + said->second + "\"";
      }
    } else if (const auto reason = tls_refusals.find(key.code);
               key.kind == OutcomeKind::kTlsFailed && reason != tls_refusals.end()) {
      error.reason = reason->second;
    }
    errors.push_back(std::move(error));
  }
  return errors;
}

// Leaves `uri`, `rate` and `duration_ms` empty when they do not apply to the run, which keeps
// their keys out of the JSON. `pause_ms` is copied without such a test, so a pause of 0 is still
// written as 0. `shards` stays empty, as it belongs to a merge.
RunSummary::Test TestOf(const RunDescription& d, bool http) {
  RunSummary::Test test;
  test.command = d.command;
  test.server = d.server;
  if (http) test.uri = d.uri;
  test.threads = d.threads;
  test.pause_ms = d.pause_ms;
  if (d.rate > 0) test.rate = d.rate;
  if (d.duration_ms > 0) test.duration_ms = d.duration_ms;
  test.started_wall = d.started_wall_ms;
  test.version = BRENNICK_VERSION;
  return test;
}

// Keys in `suffix` are late starts' ("p50_ms"), those without a phase's.
LatencyFigures FiguresFromJson(const Json& row, const std::string& suffix) {
  using namespace json_field;
  // The histogram's own figures come first and are then overwritten by those the row states, so
  // the order matters. A "late" row as ToJson writes it has "p50_ms", "p99_ms" and "max_ms" only;
  // p90 and p99.9 then stay as worked out from the histogram.
  LatencyFigures figures = LatencyFigures::Of(HistogramFromJson(At(row, "histogram")));
  for (const auto& [key, field] :
       {std::pair<const char*, double LatencyFigures::*>{"p50", &LatencyFigures::p50},
        {"p90", &LatencyFigures::p90},
        {"p99", &LatencyFigures::p99},
        {"p99_9", &LatencyFigures::p99_9},
        {"max", &LatencyFigures::max}}) {
    if (const auto value = OptionalNumber(row, key + suffix)) figures.*field = *value;
  }
  // The key is "count" in both kinds of row, without the suffix.
  if (const Json* count = Find(row, "count")) figures.count = Count(*count, "count");
  return figures;
}

// These keys are the ones FiguresFromJson looks up with an empty suffix; a key renamed here but
// not there would silently fall back to the histogram's figure.
Json HistogramRow(const LatencyFigures& f) {
  return {{"p50", f.p50},
          {"p90", f.p90},
          {"p99", f.p99},
          {"p99_9", f.p99_9},
          {"max", f.max},
          {"count", f.count},
          {"histogram", HistogramToJson(f.histogram)}};
}

RunSummary::Test TestFromJson(const Json& j) {
  using namespace json_field;
  (void)Object(j, "test");
  RunSummary::Test t;
  t.command = OptionalText(j, "command");
  t.server = OptionalText(j, "server");
  t.uri = OptionalText(j, "uri");
  t.threads = OptionalWhole(j, "threads");
  t.pause_ms = OptionalWhole(j, "pause_ms");
  t.rate = OptionalNumber(j, "rate");
  t.duration_ms = OptionalWhole(j, "duration_ms");
  t.started_wall = OptionalWhole(j, "started_wall");
  t.version = OptionalText(j, "version");
  t.shards = OptionalWhole(j, "shards", 1);
  return t;
}

// Writes only the fields that are set, so that a test read from an older file is not written back
// with zeros for what that file never said.
Json TestToJson(const RunSummary::Test& t) {
  Json j = Json::object();
  const auto put = [&j](const char* key, const auto& value) {
    if (value) j[key] = *value;
  };
  put("command", t.command);
  put("server", t.server);
  put("uri", t.uri);
  put("threads", t.threads);
  put("pause_ms", t.pause_ms);
  put("rate", t.rate);
  put("duration_ms", t.duration_ms);
  put("started_wall", t.started_wall);
  put("version", t.version);
  put("shards", t.shards);
  return j;
}

// A summary written before the key is of version 1.
void CheckSchemaVersion(const Json& j) {
  const auto it = j.find("schema_version");
  if (it == j.end()) return;
  // Unsigned is asked first because the library's is_number_integer() is true for unsigned numbers
  // as well, and a value above the signed range would turn negative if read as signed. 1 and 2
  // pass; 0, -1, 2.0 and the text "2" do not.
  const bool whole = it->is_number_unsigned()  ? it->get<std::uint64_t>() >= 1
                     : it->is_number_integer() ? it->get<std::int64_t>() >= 1
                                               : false;
  if (!whole) {
    throw std::invalid_argument("schema_version " + it->dump() + " is not a whole number above 0");
  }
  // Reading as unsigned loses nothing here, as the value is known to be a whole number of at least
  // 1.
  const auto version = it->get<std::uint64_t>();
  if (version > kSummarySchemaVersion) {
    // Capped before the cast, so that a version beyond the signed 64-bit range is reported as the
    // largest one and not as a negative number.
    throw NewerSummaryError(static_cast<std::int64_t>(
        std::min<std::uint64_t>(version, std::numeric_limits<std::int64_t>::max())));
  }
}

}  // namespace

NewerSummaryError::NewerSummaryError(std::int64_t version)
    : std::runtime_error("a result of schema version " + std::to_string(version) +
                         "; this brennick-cli reads up to version " +
                         std::to_string(kSummarySchemaVersion) + ": use a newer one"),
      version_(version) {}

// The values are matched to the fields of LatencyFigures by position. The five in the middle are
// all doubles, so a change of order in either place would still compile and swap the figures.
LatencyFigures LatencyFigures::Of(const LatencyHistogram& histogram) {
  return {histogram,
          Millis(histogram.Percentile(0.5)),
          Millis(histogram.Percentile(0.9)),
          Millis(histogram.Percentile(0.99)),
          Millis(histogram.Percentile(0.999)),
          Millis(histogram.Max()),
          histogram.Count()};
}

// Counters, rates and histograms are read from the same snapshot, so they describe the same
// moment. `partial` and `missing_shards` keep their defaults, as they are for merges.
RunSummary RunSummary::FromReport(const RunReport& report, bool http) {
  const RunSnapshot& now = report.snapshot;
  const RunTotals& t = now.totals;
  RunSummary s;
  s.state = report.state;
  s.target = t.target;
  s.finished = t.finished;
  s.succeeded = now.Succeeded();
  s.failed = t.failed;
  s.started = t.started;
  s.active = t.active;
  s.socket_failures = t.socket_failures;
  s.refused_connects = t.refused_connects;
  s.dispatch_failures = t.dispatch_failures;
  s.bytes = t.bytes;
  s.connections = t.connections;
  s.connections_max = t.connections_max;
  s.in_flight_max = t.in_flight_max;
  s.elapsed_ms = now.elapsed.count();
  // Both rates are over the same elapsed time as `elapsed_ms`, truncated to hundredths: 1000 items
  // in 3000 ms give 333.33.
  s.items_per_sec = now.ItemsPerSec();
  s.kb_per_sec = now.KbPerSec();
  s.failure_codes = t.failure_codes;
  for (const auto& [file, error] : t.message_file_failures) {
    // The text is copied into the map at once, as a later strerror call may reuse its buffer.
    // Error numbers differ between systems, whereas the text can be read anywhere.
    s.unopened_files[file] = std::strerror(error);
  }
  s.latency = Latencies(now.statistics);
  s.errors = ErrorsByCount(now.statistics, report.tls_refusals);
  // Set for an HTTP run even when nothing went wrong, so "http_errors": 0 is written and differs
  // from a run to which HTTP does not apply.
  if (http) s.http = Http{t.http_errors, now.statistics.http_status};
  // Without a requested rate there is no schedule to be late for, so the whole group stays empty.
  // The ramp's rates are filled in only if the run had a ramp.
  if (const PacingFigures& p = report.pacing; p.requested_rate > 0) {
    s.pacing = Pacing{p.requested_rate, p.achieved_rate, std::nullopt, std::nullopt,
                      LatencyFigures::Of(now.statistics.late)};
    if (p.ramped) {
      s.pacing->ramp_requested = p.ramp_requested_rate;
      s.pacing->ramp_achieved = p.ramp_achieved_rate;
    }
  }
  if (report.tls) s.tls = Tls{t.tls_handshakes, t.tls_resumed};
  s.thresholds = report.thresholds;
  s.test = TestOf(report.test, http);
  s.failures_in_a_row = report.failures_in_a_row;
  s.untargeted = report.untargeted;
  return s;
}

// `target`, `finished`, `started` and `latency_ms` have no fallback here; the other top-level keys
// may be absent. Keys it does not know are ignored.
RunSummary RunSummary::FromJson(const Json& j) {
  using namespace json_field;
  // Has to come before the version check: find() on a JSON value that is not an object returns
  // end(), so an array would pass there as a summary of version 1.
  if (!j.is_object()) throw std::invalid_argument("the summary is not an object");
  // Comes before any other key is read, so that a newer file is reported as newer and not as one
  // with a faulty field.
  CheckSchemaVersion(j);
  RunSummary s;
  s.state = OptionalText(j, "state").value_or("");
  if (const Json* partial = Find(j, "partial")) s.partial = Flag(*partial, "partial");
  if (const Json* missing = Find(j, "missing_shards")) {
    // The bounds given to Whole are those of a shard number, from 1 to the largest 32-bit value,
    // so the cast cannot change it.
    for (const Json& shard : Array(*missing, "missing_shards")) {
      s.missing_shards.push_back(static_cast<std::int32_t>(
          Whole(shard, "missing_shards", 1, std::numeric_limits<std::int32_t>::max())));
    }
  }
  s.target = Whole(At(j, "target"), "target");
  s.finished = Whole(At(j, "finished"), "finished");
  // Kept empty when absent, not 0: a file that does not tell the outcomes apart must not look like
  // one in which nothing failed.
  s.succeeded = OptionalWhole(j, "succeeded");
  s.failed = OptionalWhole(j, "failed");
  s.started = Whole(At(j, "started"), "started");
  // For these an absent key means 0. ToJson relies on it for `dispatch_failures`, which it leaves
  // out when there were none.
  for (const auto& [key, field] :
       {std::pair<const char*, std::int64_t RunSummary::*>{"active", &RunSummary::active},
        {"socket_failures", &RunSummary::socket_failures},
        {"refused_connects", &RunSummary::refused_connects},
        {"dispatch_failures", &RunSummary::dispatch_failures},
        {"bytes", &RunSummary::bytes},
        {"elapsed_ms", &RunSummary::elapsed_ms}}) {
    s.*field = OptionalWhole(j, key).value_or(0);
  }
  s.connections = OptionalWhole(j, "connections");
  s.connections_max = OptionalWhole(j, "connections_max");
  s.in_flight_max = OptionalWhole(j, "in_flight_max");
  s.items_per_sec = OptionalNumber(j, "items_per_sec").value_or(0.0);
  s.kb_per_sec = OptionalNumber(j, "kb_per_sec").value_or(0.0);
  if (const Json* codes = Find(j, "failure_codes")) {
    // JSON keys are text, so the codes are turned back into numbers: "111" becomes 111, the
    // reverse of the to_string in ToJson.
    for (const auto& [code, count] : Object(*codes, "failure_codes").items()) {
      s.failure_codes[NumberKey(code, "failure_codes")] = Whole(count, "failure_codes");
    }
  }
  if (const Json* files = Find(j, "unopened_files")) {
    for (const auto& [file, why] : Object(*files, "unopened_files").items()) {
      s.unopened_files[file] = Text(why, "unopened_files");
    }
  }
  // An ordered object yields its keys as they stood in the file, so the rows keep their order. The
  // names are taken as they are, not checked against the known phases.
  for (const auto& [name, row] : Object(At(j, "latency_ms"), "latency_ms").items()) {
    s.latency.push_back({name, FiguresFromJson(Object(row, "latency_ms"), "")});
  }
  if (const Json* errors = Find(j, "errors")) {
    for (const Json& e : Array(*errors, "errors")) {
      (void)Object(e, "errors");
      // Error codes may be negative, so the whole range of int is allowed, and checked before the
      // cast.
      s.errors.push_back(
          {Text(At(e, "kind"), "kind"), Text(At(e, "phase"), "phase"),
           static_cast<int>(Whole(At(e, "code"), "code", std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max())),
           Count(At(e, "count"), "count"), OptionalText(e, "reason")});
    }
  }
  const Json* http_errors = Find(j, "http_errors");
  const Json* http_status = Find(j, "http_status");
  // Either key is enough to mark an HTTP run; the one that is absent counts as 0 errors or as an
  // empty table.
  if (http_errors != nullptr || http_status != nullptr) {
    s.http = Http{http_errors ? Whole(*http_errors, "http_errors") : 0, {}};
    if (http_status != nullptr) {
      for (const auto& [code, count] : Object(*http_status, "http_status").items()) {
        s.http->status[NumberKey(code, "http_status")] = Count(count, "http_status");
      }
    }
  }
  // The requested rate decides whether there is pacing at all: without it, "late" and the other
  // rates are not looked at. With it but without "late", the late figures are all zero.
  if (const Json* requested = Find(j, "rate_requested")) {
    const Json* late = Find(j, "late");
    s.pacing = Pacing{
        Number(*requested, "rate_requested"), OptionalNumber(j, "rate_achieved").value_or(0.0),
        OptionalNumber(j, "rate_requested_ramp"), OptionalNumber(j, "rate_achieved_ramp"),
        late ? FiguresFromJson(Object(*late, "late"), "_ms") : LatencyFigures{}};
  }
  if (const Json* tls = Find(j, "tls")) {
    const Json& t = Object(*tls, "tls");
    s.tls = Tls{Whole(At(t, "handshakes"), "handshakes"), Whole(At(t, "resumed"), "resumed")};
    // Resumed handshakes are among those made, so 6 resumed out of 5 made cannot be true and the
    // file is refused.
    if (s.tls->resumed > s.tls->handshakes) {
      throw std::invalid_argument("tls: more handshakes resumed than made");
    }
  }
  if (const Json* thresholds = Find(j, "thresholds")) {
    for (const Json& t : Array(*thresholds, "thresholds")) {
      (void)Object(t, "thresholds");
      // `passed` is taken from the file, not judged again from the limit and the value.
      s.thresholds.push_back({Text(At(t, "name"), "name"), Number(At(t, "limit"), "limit"),
                              Number(At(t, "value"), "value"), Flag(At(t, "passed"), "passed")});
    }
  }
  if (const Json* test = Find(j, "test")) s.test = TestFromJson(*test);
  return s;
}

// The output starts as a copy of `head` and keeps the order in which keys are added, so the keys
// of `head` come first. A key in `head` that is also written below would keep its place but take
// the summary's value.
Json RunSummary::ToJson(const Json& head) const {
  Json out = head;
  // The current version is written even for a summary read from an older file, as FromJson does
  // not keep the version it found.
  out["schema_version"] = kSummarySchemaVersion;
  out["state"] = state;
  if (partial) {
    out["partial"] = true;
    out["missing_shards"] = missing_shards;
  }
  out["target"] = target;
  out["finished"] = finished;
  if (succeeded) out["succeeded"] = *succeeded;
  if (failed) out["failed"] = *failed;
  out["started"] = started;
  out["active"] = active;
  out["socket_failures"] = socket_failures;
  out["refused_connects"] = refused_connects;
  // Only when there were any: a rare fault of the machine, not of the server.
  if (dispatch_failures > 0) out["dispatch_failures"] = dispatch_failures;
  out["bytes"] = bytes;
  if (connections) out["connections"] = *connections;
  if (connections_max) out["connections_max"] = *connections_max;
  if (in_flight_max) out["in_flight_max"] = *in_flight_max;
  out["elapsed_ms"] = elapsed_ms;
  out["items_per_sec"] = items_per_sec;
  out["kb_per_sec"] = kb_per_sec;
  Json codes = Json::object();
  // The map is sorted by number and the object keeps insertion order, so 99 is written before 100,
  // which an order by text would reverse.
  for (const auto& [code, count] : failure_codes) codes[std::to_string(code)] = count;
  out["failure_codes"] = std::move(codes);
  Json files = Json::object();
  for (const auto& [file, why] : unopened_files) files[file] = why;
  out["unopened_files"] = std::move(files);
  Json rows = Json::object();
  // The names become keys and so have to be distinct: of two rows with the same name only the
  // later one's figures would be left.
  for (const PhaseLatency& row : latency) rows[row.name] = HistogramRow(row.latency);
  out["latency_ms"] = std::move(rows);
  // A list and not an object, because an error is told apart by kind, phase and code together, and
  // because its order carries the ranking by count.
  Json list = Json::array();
  for (const Error& e : errors) {
    Json error = {{"kind", e.kind}, {"phase", e.phase}, {"code", e.code}, {"count", e.count}};
    if (e.reason) error["reason"] = *e.reason;
    list.push_back(std::move(error));
  }
  out["errors"] = std::move(list);
  if (http) {
    out["http_errors"] = http->errors;
    Json status = Json::object();
    for (const auto& [code, count] : http->status) status[std::to_string(code)] = count;
    out["http_status"] = std::move(status);
  }
  if (pacing) {
    out["rate_requested"] = pacing->requested;
    out["rate_achieved"] = pacing->achieved;
    if (pacing->ramp_requested) out["rate_requested_ramp"] = *pacing->ramp_requested;
    if (pacing->ramp_achieved) out["rate_achieved_ramp"] = *pacing->ramp_achieved;
    const LatencyFigures& late = pacing->late;
    // The percentiles left out here are not lost, since the histogram goes along and
    // FiguresFromJson derives them from it.
    out["late"] = {{"count", late.count},
                   {"p50_ms", late.p50},
                   {"p99_ms", late.p99},
                   {"max_ms", late.max},
                   {"histogram", HistogramToJson(late.histogram)}};
  }
  // The library makes an object of a braced list when each element is a pair that begins with a
  // string; otherwise it would become an array.
  if (tls) out["tls"] = {{"handshakes", tls->handshakes}, {"resumed", tls->resumed}};
  if (!thresholds.empty()) {
    Json limits = Json::array();
    for (const ThresholdResult& t : thresholds) {
      limits.push_back(
          {{"name", t.name}, {"limit", t.limit}, {"value", t.value}, {"passed", t.passed}});
    }
    out["thresholds"] = std::move(limits);
  }
  if (test) out["test"] = TestToJson(*test);
  return out;
}

// Without an indent, dump() puts no line break in the text, and one inside a string is escaped, so
// each value takes exactly one line. Bytes that are not valid UTF-8 are replaced by U+FFFD, where
// the default handler would throw; the original bytes cannot be had back from the file.
std::string JsonLine(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace brennick

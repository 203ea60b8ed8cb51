/*
 * Tests the merging of shard result files and the report drawn from one, both by calling the
 * functions in process and by running the command line program. FileOf builds a consistent result
 * in memory, and each test overlays the keys it is about. The result then goes straight to the
 * merge, plot and page functions, or is written out by Dump and given to the program by path.
 * Merge results are parsed back with Merged, and drawn SVG is turned back into vertices with
 * Marks, so the checks compare values rather than whole texts. Program runs are judged by exit
 * code and output, where a refusal is exit 2 with one line.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/merge_command.h"
#include "cli/report_command.h"
#include "cli/result_file.h"
#include "cli/svg_chart.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::ordered_json;

// One second of a fixture file: `finished` items of `latency_us` each,
// with any newer keys in `extra`.
struct SecondOf {
  // In milliseconds. A merge puts lines of the same wall second together: 10'100 and 10'500 both
  // fall in second 10. Seconds left at this default share one wall second, so a test that needs
  // them apart after a merge sets its own values.
  std::int64_t wall = 1'000;
  std::int64_t finished = 1;
  std::int64_t latency_us = 5'000;
  // Laid over the line last, so it can replace a default key as well as add one. A null value is
  // fine too: iterating over it yields nothing.
  ordered_json extra = ordered_json::object();
};

// Builds a file whose parts agree: each second's histogram is merged into the one of the summary,
// and the summary's counts are the sums over the seconds. The two extras are applied after that
// and adjust nothing else, so a test that overrides one number also decides whether the file still
// adds up.
ResultFile FileOf(const std::string& shard, const std::vector<SecondOf>& seconds,
                  const ordered_json& summary_extra = ordered_json::object(),
                  const std::string& run = "r") {
  ResultFile f;
  // The part before the slash names the file, so shard 1/2 gives shard-1.jsonl. The path exists
  // only in the struct: Dump does not write it, and tests that use the disk choose their own
  // names.
  f.path = "shard-" + shard.substr(0, shard.find('/')) + ".jsonl";
  f.run_id = run;
  f.shard = shard;
  LatencyHistogram all;
  std::int64_t finished = 0;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const SecondOf& s = seconds[i];
    LatencyHistogram one;
    // A second without finished items keeps an empty histogram, which is what the latency plot
    // test relies on for its gap.
    if (s.finished > 0) one.Record(s.latency_us, static_cast<std::uint64_t>(s.finished));
    all.Merge(one);
    finished += s.finished;
    // Seconds count from 1, and started equals finished, so no item is left open at a second's
    // end. The line's errors are an object of counts by kind, while the summary's errors are a
    // list of entries.
    ordered_json line = {{"type", "second"},
                         {"run", run},
                         {"shard", shard},
                         {"t", i + 1},
                         {"wall", s.wall},
                         {"started", s.finished},
                         {"finished", s.finished},
                         {"alive", 2},
                         {"items_per_sec", static_cast<double>(s.finished)},
                         {"kb_per_sec", 1.0},
                         {"errors", ordered_json::object()},
                         {"p50_ms", Millis(one.Percentile(0.5))},
                         {"p99_ms", Millis(one.Percentile(0.99))},
                         {"histogram", HistogramToJson(one)},
                         {"bytes", 1024},
                         {"ms", 1000}};
    // Replaces whole top-level values: an extra errors object takes the place of the default one
    // and is not merged into it. Keys not there yet go to the end, as ordered_json keeps insertion
    // order.
    for (const auto& [key, value] : s.extra.items()) line[key] = value;
    f.seconds.push_back(std::move(line));
  }
  // Bytes and elapsed time come from the number of seconds at 1024 bytes and 1000 ms each, so an
  // extra that changes a second's bytes or ms does not show up here. Connect and item latencies
  // share one histogram, the sum of all the seconds.
  f.summary = {
      {"type", "summary"},
      {"run", run},
      {"shard", shard},
      {"state", "Done"},
      {"target", finished},
      {"finished", finished},
      {"started", finished},
      {"bytes", 1024 * seconds.size()},
      {"elapsed_ms", 1000 * seconds.size()},
      {"latency_ms",
       {{"connect", {{"p50", 1.0}, {"histogram", HistogramToJson(all)}}},
        {"item", {{"p50", 5.0}, {"count", all.Count()}, {"histogram", HistogramToJson(all)}}}}},
      {"errors", ordered_json::array()}};
  // Like the extras of a second, this swaps the whole value under a key, so giving latency_ms
  // drops both default histograms.
  for (const auto& [key, value] : summary_extra.items()) f.summary[key] = value;
  return f;
}

std::string Dump(const ResultFile& f) {
  std::string text;
  for (const ordered_json& line : f.seconds) text += line.dump() + "\n";
  return text + f.summary.dump() + "\n";
}

// The merged file as read back, or none with the error.
std::optional<ResultFile> Merged(const std::vector<ResultFile>& files, bool partial,
                                 std::string& error) {
  // On a refusal the error text is set by the merge itself and reaches the caller unchanged
  // through the reference.
  const auto text = MergeResultFiles(files, error, partial);
  if (!text) return std::nullopt;
  ResultFile merged;
  std::size_t from = 0;
  // Takes only lines that end in a newline; text after the last one would be left out. Each round
  // continues at end + 1, just past the newline it found.
  for (std::size_t end; (end = text->find('\n', from)) != std::string::npos; from = end + 1) {
    ordered_json line = ordered_json::parse(text->substr(from, end - from));
    // Set again from every line, so the last line, normally the summary, decides. The path stays
    // empty, since a merged text comes from no single file.
    merged.run_id = line["run"];
    merged.shard = line["shard"];
    // Whatever is not a summary is taken as a second, in the order in which the merge wrote it.
    if (line["type"] == "summary") {
      merged.summary = std::move(line);
    } else {
      merged.seconds.push_back(std::move(line));
    }
  }
  return merged;
}

// A set is whole when every number from 1 to N is given, in whatever order: 4/4 and 2/4 leave 1
// and 3 missing. The cases also fix the wording for one, two and three missing shards, and that a
// whole run merged with partial allowed is not marked as partial.
TEST(MergeShards, AnIncompleteSetIsRefusedUnlessPartial) {
  const struct {
    std::vector<std::string> shards;
    bool partial;
    std::string error;  // empty: merged
    std::vector<int> missing;
  } cases[] = {
      {{"1/2", "2/2"}, false, "", {}},
      {{"1/2"},
       false,
       "run r has 2 shards, but shard 2 is missing: give every shard, or --partial to merge what "
       "is there",
       {}},
      {{"4/4", "2/4"}, false, "shards 1 and 3 are missing", {}},
      {{"2/4"}, false, "shards 1, 3 and 4 are missing", {}},
      {{"1/2"}, true, "", {2}},
      {{"3/4", "1/4"}, true, "", {2, 4}},
      {{"1/1"}, true, "", {}},
  };
  for (const auto& c : cases) {
    const std::string name = ::testing::PrintToString(c.shards) + (c.partial ? " partial" : "");
    std::vector<ResultFile> files;
    // One default second is enough, because only the shard numbers decide whether the set is
    // complete.
    for (const std::string& shard : c.shards) files.push_back(FileOf(shard, {{}}));
    std::string error;
    const auto merged = Merged(files, c.partial, error);
    ASSERT_EQ(merged.has_value(), c.error.empty()) << name << ": " << error;
    if (!merged) {
      // Looks for a fragment, so that one case can spell out the full sentence and the others only
      // the list of shards.
      EXPECT_NE(error.find(c.error), std::string::npos) << name << ": " << error;
      // There is no merged file to look at after a refusal, and the checks below dereference it.
      continue;
    }
    const ordered_json& summary = merged->summary;
    // The mark must be there exactly when shards are missing, not whenever partial merging was
    // allowed.
    EXPECT_EQ(summary.contains("partial"), !c.missing.empty()) << name;
    if (!c.missing.empty()) {
      EXPECT_EQ(summary["partial"], true) << name;
      EXPECT_EQ(summary["missing_shards"], ordered_json(c.missing)) << name;
    }
    // Reads N from behind the slash, so 3/4 gives 4. This works for shard numbers of one digit
    // only. The count is that of the whole run, even if just one shard was merged.
    EXPECT_EQ(summary["test"]["shards"], std::stoi(c.shards[0].substr(2))) << name;
  }
}

// The keys a second line has had since items were told apart.
ordered_json Newer(int succeeded, int failed, int alive_max, double alive_mean,
                   const ordered_json& http_status = nullptr, double loop_lag_ms = 0.5) {
  // The three connection keys are fixed at 1, since most callers only need them to be present. A
  // test that checks their sums overwrites them in the extra.
  ordered_json keys = {{"succeeded", succeeded},     {"failed", failed},
                       {"alive_max", alive_max},     {"alive_mean", alive_mean},
                       {"loop_lag_ms", loop_lag_ms}, {"connections", 1},
                       {"connections_max", 1},       {"in_flight_max", 1}};
  // A second in which no response was read has no statuses.
  if (!http_status.is_null()) keys["http_status"] = http_status;
  return keys;
}

// The requested rates are the same for every shard, 10 and 5 during the ramp, so a merge of two
// shards must show a requested ramp rate of 10. Only the achieved rates differ between callers.
ordered_json Paced(double achieved, double ramp_achieved) {
  return {{"rate_requested", 10.0},
          {"rate_achieved", achieved},
          {"rate_requested_ramp", 5.0},
          {"rate_achieved_ramp", ramp_achieved}};
}

// Five lines of two shards must become two merged seconds. Counts are summed over all lines of a
// wall second. Peaks and means are first settled within a shard, by maximum and by weighted mean,
// and only then added across shards, as two lines of one shard describe the same clients at
// different times.
TEST(MergeShards, TheNewerKeysAreSummedSecondBySecond) {
  const ordered_json test = {{"command", "http"},
                             {"server", "127.0.0.1:8080"},
                             {"threads", 8},
                             {"started_wall", 10'050},
                             {"version", "4.4.0"}};
  // Shard 1's last part of a second ends in the wall second of its line before.
  std::vector<SecondOf> seconds{
      {.wall = 10'100, .extra = Newer(3, 1, 5, 4.0, {{"200", 3}, {"404", 1}}, 2.5)},
      {.wall = 11'100, .extra = Newer(1, 0, 6, 10.0, {{"200", 1}}, 0.25)},
      {.wall = 11'300, .extra = Newer(1, 0, 2, 20.0, {{"200", 1}}, 7.0)}};
  // The two lines of wall second 11 cover 800 and 200 ms, so a plain average of their alive_mean,
  // 15, differs from the weighted one, 12.
  seconds[1].extra["ms"] = 800;
  seconds[2].extra["ms"] = 200;
  // Opened in the second; the peaks are the shard's so far.
  const auto connections = [](SecondOf& s, int opened, int most, int in_flight) {
    s.extra.update(
        {{"connections", opened}, {"connections_max", most}, {"in_flight_max", in_flight}});
  };
  // The peak of 4 in the last line against 3 before it tells a maximum from a sum: shard 1 must
  // count as 4 in second 11, not as 7.
  connections(seconds[0], 2, 3, 6);
  connections(seconds[1], 1, 3, 6);
  connections(seconds[2], 0, 4, 8);
  // Rates of shards running side by side add up: 9 and 8 achieved give 17, and 4 and 3 during the
  // ramp give 7.
  ordered_json summary = Paced(9.0, 4.0);
  summary.update({{"succeeded", 5}, {"failed", 1}, {"test", test}});
  const ResultFile one = FileOf("1/2", seconds, summary);

  // Shard 2 has no statuses in its first second, so the merged second must carry those of shard 1
  // alone instead of dropping the key.
  seconds = {{.wall = 10'500, .extra = Newer(2, 0, 7, 3.5, nullptr, 4.0)},
             {.wall = 11'500, .extra = Newer(0, 1, 1, 1.0, {{"503", 1}}, 1.0)}};
  connections(seconds[0], 1, 2, 5);
  connections(seconds[1], 0, 2, 6);
  summary = Paced(8.0, 3.0);
  summary.update({{"succeeded", 2}, {"failed", 1}, {"test", test}});
  // Earlier than shard 1's 10'050, so that taking the start from shard 1 along with the rest of
  // its test would be noticed.
  summary["test"]["started_wall"] = 10'030;
  // Differs from shard 1's server to show whose description of the test is kept.
  summary["test"]["server"] = "not this one";
  const ResultFile two = FileOf("2/2", seconds, summary);

  std::string error;
  // Shard 2 is given first on purpose: the result must depend on the shard numbers, not on the
  // order of the arguments.
  const auto merged = Merged({two, one}, false, error);
  ASSERT_TRUE(merged) << error;
  // Lines at 10'100 and 10'500 form the first second, and those at 11'100, 11'300 and 11'500 the
  // second one. The indexing below needs both.
  ASSERT_EQ(merged->seconds.size(), 2U);
  const ordered_json& first = merged->seconds[0];
  EXPECT_EQ(first["succeeded"], 5);
  EXPECT_EQ(first["failed"], 1);
  // The shards' clients are different ones, so their peaks add up: 5 and 7.
  EXPECT_EQ(first["alive_max"], 12);
  // One line from each shard here, so no weighting is needed: 4.0 plus 3.5.
  EXPECT_DOUBLE_EQ(first["alive_mean"].get<double>(), 7.5);
  EXPECT_EQ(first["http_status"], (ordered_json{{"200", 3}, {"404", 1}}));
  // The most any shard's loops lagged.
  EXPECT_DOUBLE_EQ(first["loop_lag_ms"].get<double>(), 4.0);
  // The shards' connections add up, and so do their peaks.
  EXPECT_EQ(first["connections"], 2 + 1);
  EXPECT_EQ(first["connections_max"], 3 + 2);
  EXPECT_EQ(first["in_flight_max"], 6 + 5);
  const ordered_json& second = merged->seconds[1];
  // 1 and 1 from shard 1's two lines, and 0 from shard 2.
  EXPECT_EQ(second["succeeded"], 2);
  EXPECT_EQ(second["failed"], 1);
  // Shard 1's peak of its two lines, and its mean weighted by their lengths.
  EXPECT_EQ(second["alive_max"], 6 + 1);
  // Shard 1 has (8'000 + 4'000) / 1000 = 12 clients on average over its two lines, and shard 2
  // adds its 1, which makes 13.
  EXPECT_DOUBLE_EQ(second["alive_mean"].get<double>(), (10.0 * 800 + 20.0 * 200) / 1000 + 1);
  EXPECT_EQ(second["http_status"], (ordered_json{{"200", 2}, {"503", 1}}));
  // The greatest of 0.25, 7.0 and 1.0. Lag is a worst case, so it is neither added nor averaged.
  EXPECT_DOUBLE_EQ(second["loop_lag_ms"].get<double>(), 7.0);
  EXPECT_EQ(second["connections"], 1 + 0 + 0);
  // Shard 1 counts with the greater of 3 and 4, shard 2 with 2.
  EXPECT_EQ(second["connections_max"], 4 + 2);
  EXPECT_EQ(second["in_flight_max"], 8 + 6);

  const ordered_json& merged_summary = merged->summary;
  EXPECT_EQ(merged_summary["succeeded"], 7);
  EXPECT_EQ(merged_summary["failed"], 2);
  EXPECT_DOUBLE_EQ(merged_summary["rate_achieved"].get<double>(), 17.0);
  EXPECT_DOUBLE_EQ(merged_summary["rate_requested_ramp"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(merged_summary["rate_achieved_ramp"].get<double>(), 7.0);
  // Both shards of the run were given, so nothing marks the result as partial.
  EXPECT_FALSE(merged_summary.contains("partial"));
  // Shard 1's test, whichever file came first, started when the first shard
  // did, with the clients of every shard.
  ordered_json want = test;
  // Starts from shard 1's test and changes only what the merge must: the earlier of the two
  // starts, 8 + 8 clients, and the number of shards. Since ordered_json compares keys in order,
  // the new key has to come last.
  want["started_wall"] = 10'030;
  want["threads"] = 16;
  want["shards"] = 2;
  EXPECT_EQ(merged_summary["test"], want);
}

// A sum over only some of the shards would look like a total for all of them, so a key that one
// file lacks is left out of the merge. The statuses are the exception: newer files also omit them
// in a second without a response, so their absence does not show that a file is older.
TEST(MergeShards, KeysThatOlderFilesLackStayAbsent) {
  const ordered_json older_summary = {{"rate_requested", 1.0}, {"rate_achieved", 1.0}};
  const struct {
    const char* name;
    bool first_newer;
    ordered_json http_status;  // null: absent
  } cases[] = {{"both older", false, nullptr}, {"one older", true, {{"200", 1}}}};
  for (const auto& c : cases) {
    const auto file = [&](const std::string& shard, bool newer) {
      // A null extra adds no keys, which leaves the line as the defaults of FileOf make it,
      // without any of the newer keys.
      return FileOf(shard, {{.extra = newer ? Newer(1, 0, 3, 2.0, {{"200", 1}}) : nullptr}},
                    newer ? Paced(1.0, 1.0) : older_summary);
    };
    std::string error;
    const auto merged = Merged({file("1/2", c.first_newer), file("2/2", false)}, false, error);
    ASSERT_TRUE(merged) << c.name << ": " << error;
    ASSERT_EQ(merged->seconds.size(), 1U) << c.name;
    const ordered_json& second = merged->seconds[0];
    for (const char* key : {"succeeded", "failed", "alive_max", "alive_mean", "loop_lag_ms",
                            "connections", "connections_max", "in_flight_max"}) {
      EXPECT_FALSE(second.contains(key)) << c.name << ": " << key;
    }
    // Yields null when the key is absent, which is how the table writes that case, so one
    // comparison covers both.
    EXPECT_EQ(second.value("http_status", ordered_json()), c.http_status) << c.name;
    // Keys that every file has are still summed, here 2 clients from each shard.
    EXPECT_EQ(second["alive"], 4) << c.name;
    for (const char* key : {"succeeded", "failed", "rate_requested_ramp", "rate_achieved_ramp"}) {
      EXPECT_FALSE(merged->summary.contains(key)) << c.name << ": " << key;
    }
    // Neither file describes its test, so the merge has only the number of shards to put there.
    EXPECT_EQ(merged->summary["test"], (ordered_json{{"shards", 2}})) << c.name;
  }
}

// Runs the real program, so the parsing of options, the exit code and the text printed are tested
// together. The table also holds errors of the command line: a baseline that cannot be read and
// one without a value.
TEST(MergeAndReportCommands, AShardAloneIsRefusedWithExitTwoUnlessPartial) {
  testing::TempDir dir;
  const std::string half = dir.Write("shard-1.jsonl", Dump(FileOf("1/2", {{}})));
  // Two shards out of three, named unlike their shard numbers: the program has to learn these from
  // the lines in the files.
  const std::string a = dir.Write("a.jsonl", Dump(FileOf("1/3", {{}})));
  const std::string b = dir.Write("b.jsonl", Dump(FileOf("2/3", {{}})));
  const std::string page = dir.File("page.html");
  // One case puts --partial between two files, so options may stand among the paths. The
  // unreadable baseline goes with a lone shard of three, and the message expected there is the one
  // about the baseline.
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"merge", half},
       2,
       "brennick-cli: run r has 2 shards, but shard 2 is missing: give every shard, or --partial "
       "to merge what is there\n"},
      {{"merge", "--partial", half}, 0, "\"partial\":true,\"missing_shards\":[2]"},
      {{"report", a, b, "-o", page}, 2, "shard 3 is missing"},
      {{"report", a, "--partial", b, "-o", page}, 0, ""},
      {{"report", a, "-o", page, "--baseline", dir.File("none")}, 2, "cannot read"},
      {{"report", a, "-o", page, "--baseline"}, 2, "--baseline needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun ran = testing::RunProgram(argv);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << name << ": " << ran.output;
    EXPECT_NE(ran.output.find(c.output), std::string::npos) << name << ": " << ran.output;
    // A refusal is one line on standard error.
    if (c.exit_code == 2) {
      // The first newline being the last character means that there is exactly one line.
      EXPECT_EQ(ran.output.find('\n'), ran.output.size() - 1) << name;
    }
  }
  // The page comes from the one report that succeeds. The refused reports after it name the same
  // path, so finding the text here also shows that they did not replace the page.
  EXPECT_NE(testing::ReadFile(page).find("the run has 3 shards, but shard 3 is missing"),
            std::string::npos);
}

// A malformed result file is refused by merge and by report, alone or
// beside a good one, with exit 2 and one line that names the file and the
// line: never taken with a field cut or wrapped, never the end of the process.
TEST(MergeAndReportCommands, AMalformedFileIsRefusedNamingItsLine) {
  using Mutation = std::function<void(ResultFile&)>;
  const auto second = [](const char* key, ordered_json value) -> Mutation {
    return [key, value](ResultFile& f) { f.seconds[0][key] = value; };
  };
  const auto summary = [](const char* key, ordered_json value) -> Mutation {
    return [key, value](ResultFile& f) { f.summary[key] = value; };
  };
  const auto without = [](bool in_second, const char* key) -> Mutation {
    return [in_second, key](ResultFile& f) { (in_second ? f.seconds[0] : f.summary).erase(key); };
  };
  // One more than 2^63, which still fits 64 bits without a sign. Two of them add up to 2^64 + 2
  // and do not.
  constexpr std::uint64_t kHalf = (std::uint64_t{1} << 63) + 1;
  // The greatest signed 64-bit value, 2^63 - 1. It is a valid count by itself, but goes over the
  // limit as soon as the other shard's is added.
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  const auto huge_count = [](ResultFile& f) {
    LatencyHistogram h;
    h.Record(5'000, kHalf);
    f.seconds[0]["histogram"] = HistogramToJson(h);
  };
  // Each case changes one thing in an otherwise good file and names the key and the line that the
  // message must point to. Most are values of the wrong type, sign or range; the last two are fine
  // alone and fail in the sum.
  const struct {
    const char* name;
    Mutation mutate;  // of shard 2/2, written as its seconds and then its summary
    std::string message;
    // Counts that only overflow when added to shard 1/2's, which has them too.
    bool only_merged = false;
  } cases[] = {
      {"a second's succeeded as text", second("succeeded", "x"),
       "line 1: \"succeeded\" must be a whole number of 0 or more, not \"x\""},
      {"a negative failed", second("failed", -1), "line 1: \"failed\" must be"},
      {"alive_max as a fraction", second("alive_max", 1.5), "line 1: \"alive_max\" must be"},
      {"alive_mean as text", second("alive_mean", "x"), "line 1: \"alive_mean\" must be a number"},
      {"ms as text", second("ms", "x"), "line 1: \"ms\" must be a number"},
      {"loop_lag_ms as text", second("loop_lag_ms", "x"),
       "line 1: \"loop_lag_ms\" must be a number"},
      {"items_per_sec as a list", second("items_per_sec", {1}), "line 1: \"items_per_sec\""},
      {"a status count as text", second("http_status", {{"200", "x"}}),
       "line 1: \"http_status\" must be a whole number of 0 or more, not \"x\""},
      {"a status that is no number", second("http_status", {{"ok", 1}}),
       "line 1: \"http_status\" holds the key 'ok'"},
      {"statuses as text", second("http_status", "x"), "line 1: \"http_status\" must be an object"},
      {"errors as text", second("errors", "x"), "line 1: \"errors\" must be an object"},
      {"an error count below 0", second("errors", {{"reset", -2}}), "line 1: \"errors\" must be"},
      {"a second without errors", without(true, "errors"), "line 1: no \"errors\""},
      {"a second without started", without(true, "started"), "line 1: no \"started\""},
      {"wall as text", second("wall", "x"), "line 1: \"wall\" must be"},
      {"a bucket index past 2^32",
       second("histogram", ordered_json::parse(R"({"unit":"us","sub_bucket_bits":6,"min":3,)"
                                               R"("max":3,"buckets":[[4294967299,1]]})")),
       "line 1: \"bucket\" must be a whole number from 0 to 1707"},
      {"a bucket count as text",
       second("histogram", ordered_json::parse(R"({"unit":"us","sub_bucket_bits":6,"min":3,)"
                                               R"("max":3,"buckets":[[3,"x"]]})")),
       "line 1: \"bucket count\" must be"},
      {"the target as a fraction", summary("target", 1.5), "line 3: \"target\" must be"},
      {"finished below 0", summary("finished", -3), "line 3: \"finished\" must be"},
      {"an error count below 0",
       summary("errors", {{{"kind", "reset"}, {"phase", "header"}, {"code", 0}, {"count", -1}}}),
       "line 3: \"count\" must be"},
      {"latencies as a list", summary("latency_ms", ordered_json::array()),
       "line 3: \"latency_ms\" must be an object"},
      {"a failed connect count as a fraction", summary("failure_codes", {{"10061", 1.5}}),
       "line 3: \"failure_codes\" must be"},
      {"a missing shard 0", summary("missing_shards", {0}), "line 3: \"missing_shards\" must be"},
      {"a summary's status below 0", summary("http_status", {{"200", -1}}),
       "line 3: \"http_status\" must be"},
      {"shards of a run in 2^31 parts",
       [](ResultFile& f) {
         // Every line gets the same shard, so they still agree with each other and only the number
         // of parts is out of range.
         for (ordered_json& line : f.seconds) line["shard"] = "1/2147483647";
         f.summary["shard"] = "1/2147483647";
       },
       "line 1: the shard \"1/2147483647\" is neither I/N (N at most 10000) nor merged"},
      {"histogram counts past 2^64 when merged", huge_count,
       "cannot be merged with the files before it: line 1: counts that add up to more than "
       "18446744073709551615",
       true},
      {"finished items past 2^63 when merged", summary("finished", kMost),
       "cannot be merged with the files before it: line 3: counts that add up to more than "
       "9223372036854775807",
       true},
  };
  testing::TempDir dir;
  const std::string page = dir.File("page.html");
  for (const auto& c : cases) {
    // Two seconds in each file, at equal wall times, so that the merge has to add the lines of
    // both shards.
    ResultFile good = FileOf("1/2", {{.wall = 1'000}, {.wall = 2'000}});
    ResultFile bad = FileOf("2/2", {{.wall = 1'000}, {.wall = 2'000}});
    c.mutate(bad);
    // For the overflow cases both files carry the large count. The second one is still the file
    // named in the message, because the sum fails when its counts are added.
    if (c.only_merged) c.mutate(good);
    const std::string one = dir.Write("one.jsonl", Dump(good));
    const std::string two = dir.Write("two.jsonl", Dump(bad));
    std::vector<std::vector<std::string>> refused{{"merge", one, two},
                                                  {"report", one, two, "-o", page}};
    // Given alone, the file must be refused for its own content. The overflow cases are left out,
    // as there is nothing to add to.
    if (!c.only_merged) refused.push_back({"report", two, "-o", page});
    for (const std::vector<std::string>& args : refused) {
      std::vector<std::string> argv{BRENNICK_CLI};
      argv.insert(argv.end(), args.begin(), args.end());
      const testing::ProgramRun ran = testing::RunProgram(argv);
      // Counts the files for the failure text: merge has one argument besides them, report has
      // three, so a report with four arguments reads as one of 1.
      const std::string name = std::string(c.name) + ": " + args[0] + " of " +
                               std::to_string(args.size() - (args[0] == "merge" ? 1 : 3));
      EXPECT_EQ(ran.exit_code, 2) << name << ": " << ran.output;
      // The second file must be the one named, even when a good file was read before it.
      EXPECT_NE(ran.output.find("brennick-cli: '" + two + "' "), std::string::npos)
          << name << ": " << ran.output;
      EXPECT_NE(ran.output.find(c.message), std::string::npos) << name << ": " << ran.output;
      EXPECT_EQ(ran.output.find('\n'), ran.output.size() - 1) << name << ": " << ran.output;
    }
  }
}

// What is no regular file, or has a line no result has, is refused before
// it is read whole: nothing waits for a FIFO's writer or fills the memory.
TEST(MergeAndReportCommands, AFileThatIsNoResultIsRefusedUnread) {
  testing::TempDir dir;
  // Nobody opens it for writing, so a reader that opened it in the usual blocking way would wait
  // for good.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = dir.File("sparse");
  // Sparse: 5 GB of zeros without a line end, on no disk.
  ASSERT_EQ(::truncate(dir.Write("sparse", "").c_str(), std::int64_t{5} << 30), 0);
  // A whole run by itself, so the case that uses it as the main file gets as far as its baseline,
  // the FIFO.
  const std::string good = dir.Write("good.jsonl", Dump(FileOf("1/1", {{}})));
  // 16 x 2^20 is 16'777'216, and one space more puts the line over the limit before its JSON even
  // begins.
  const std::string long_line =
      dir.Write("long.jsonl", std::string((std::size_t{16} << 20) + 1, ' ') + "{}\n");
  const std::string page = dir.File("page.html");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"report", "/dev/zero", "-o", page}, "cannot read '/dev/zero': not a regular file"},
      {{"merge", fifo}, "cannot read '" + fifo + "': not a regular file"},
      {{"report", fifo, "-o", page}, "cannot read '" + fifo + "': not a regular file"},
      {{"report", good, "--baseline", fifo, "-o", page},
       "cannot read '" + fifo + "': not a regular file"},
      {{"merge", sparse},
       "'" + sparse + "' is not a result file: line 1: longer than 16777216 bytes"},
      {{"report", long_line, "-o", page},
       "'" + long_line + "' is not a result file: line 1: longer than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Bounded: a reader that waited on the FIFO would be ended here.
    const testing::ProgramRun ran = testing::RunProgram(argv, {}, std::chrono::seconds(20));
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.exit_code, 2) << name << ": " << ran.output;
    // The whole output is compared, so nothing else may be printed before or after the refusal.
    EXPECT_EQ(ran.output, "brennick-cli: " + c.message + "\n") << name;
  }
}

// Ctrl+C and SIGTERM end merge and report at once with exit 130, even while
// they wait on a write that nobody takes.
TEST(MergeAndReportCommands, AStopSignalEndsThemWithExit130) {
  testing::TempDir dir;
  // More than a pipe holds, of the merge and of the page.
  std::vector<SecondOf> seconds;
  // Each second has its own wall time, so the merge cannot fold them together. Even at 100 bytes a
  // line, 2'000 lines are 200'000 bytes, while a Linux pipe holds 65'536 by default.
  for (std::int64_t i = 0; i < 2'000; ++i) seconds.push_back({.wall = 1'000 * (i + 1)});
  const std::string file = dir.Write("run.jsonl", Dump(FileOf("1/1", seconds)));
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string err = dir.File("err");
  // The merge writes to its standard output, which is the FIFO here. The report writes its page to
  // the FIFO by -o, and its standard output goes to a plain file.
  const struct {
    std::vector<std::string> args;
    std::string output;  // of the command; the FIFO where empty
    int signal_number;
  } cases[] = {
      {{"merge", file}, "", SIGINT},
      {{"merge", file}, "", SIGTERM},
      {{"report", file, "-o", fifo}, dir.File("out"), SIGINT},
      {{"report", file, "-o", fifo}, dir.File("out"), SIGTERM},
  };
  for (const auto& c : cases) {
    const std::string name = c.args[0] + " " + ::strsignal(c.signal_number);
    // Held open, never read past its first byte: the command's writes fill it and wait.
    const UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.Valid());
    // The shell sends standard error to a file of its own, since the FIFO takes the output. Here
    // $0 is sh and $1 the error file; shift leaves the command itself. Because of exec the program
    // replaces the shell and keeps its process id, so the signal goes to the program.
    std::vector<std::string> argv{"/bin/sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"",
                                  "sh",      err,  BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    testing::ChildProcess process(argv, c.output.empty() ? fifo : c.output);
    pollfd ready{reader.Get(), POLLIN, 0};
    // Waits up to 30 s for the first output, which shows that the command has reached its writing.
    ASSERT_EQ(::poll(&ready, 1, 30'000), 1) << name << ": nothing was written";
    char first = 0;
    // A hang-up would also wake poll, but then the read returns 0. One byte read means that data
    // did arrive.
    ASSERT_EQ(::read(reader.Get(), &first, 1), 1) << name;
    process.Signal(c.signal_number);
    // 130 is expected for both signals, also for SIGTERM. The limit of 10 s catches a command that
    // stays in its blocked write.
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(10)), 130) << name;
    // Each round truncates the error file when the shell opens it, so the text is from this run
    // alone.
    EXPECT_EQ(testing::ReadFile(err), "brennick-cli: stopped\n") << name;
  }
}

// The series of a plot by name; none when it has no such series.
const ChartSeries* SeriesOf(const std::vector<ReportPlot>& plots, const std::string& title,
                            const std::string& name, bool baseline = false) {
  // The pointer returned leads into the vector passed in, so it is valid only while that vector
  // lives unchanged. Run and baseline series share their names, and the flag tells them apart.
  for (const ReportPlot& plot : plots) {
    if (plot.title != title) continue;
    for (const ChartSeries& s : plot.series) {
      if (s.name == name && s.baseline == baseline) return &s;
    }
  }
  return nullptr;
}

std::vector<double> Ys(const ChartSeries* s) {
  std::vector<double> ys;
  // A missing series gives an empty list, so the caller's comparison fails with a readable message
  // instead of a crash on the null pointer.
  if (s != nullptr) {
    for (const auto& [x, y] : s->points) ys.push_back(y);
  }
  return ys;
}

// Keeps the order of the plot and includes baseline series, so comparing the result checks both
// that no series is extra and that they come in the right order.
std::vector<std::string> Names(const std::vector<ReportPlot>& plots, const std::string& title) {
  std::vector<std::string> names;
  for (const ReportPlot& plot : plots) {
    if (plot.title != title) continue;
    for (const ChartSeries& s : plot.series) names.push_back(s.name);
  }
  return names;
}

// The part of `text` from `open` to the first `close` after it; empty when
// there is none.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t from = text.find(open);
  if (from == std::string::npos) return "";
  // The search begins at the start of the opening text, so the closing text must not occur inside
  // it. Both markers are part of the result, which is why the length adds the size of the closing
  // one.
  const std::size_t to = text.find(close, from);
  return to == std::string::npos ? "" : text.substr(from, to + close.size() - from);
}

// Each polyline and each dot of a drawn series, as its vertices.
std::vector<std::vector<std::pair<double, double>>> Marks(const std::string& svg,
                                                          const std::string& series) {
  // The quotes around the name make the match exact, so a search for p50 does not find its
  // baseline group, which has a longer name.
  const std::string group = Between(svg, "<g data-series=\"" + series + "\">", "</g>");
  std::vector<std::vector<std::pair<double, double>>> marks;
  // Group 1 is set for a polyline, groups 2 and 3 for a dot. The raw string needs a delimiter of
  // its own, because the pattern itself contains a parenthesis followed by a quote.
  static const std::regex kMark(R"re(points="([^"]*)"|cx="([^"]*)" cy="([^"]*)")re");
  static const std::regex kPoint(R"(([-0-9.]+),([-0-9.]+))");
  // Finds the marks in the order in which they are drawn. A default iterator serves as the end for
  // this loop and for the inner one.
  for (std::sregex_iterator m(group.begin(), group.end(), kMark), end; m != end; ++m) {
    std::vector<std::pair<double, double>> vertices;
    if ((*m)[1].matched) {
      // Copied to a named string because the inner iterators point into it and need it to live as
      // long as they do.
      const std::string points = (*m)[1];
      for (std::sregex_iterator p(points.begin(), points.end(), kPoint); p != end; ++p) {
        vertices.emplace_back(std::stod((*p)[1]), std::stod((*p)[2]));
      }
    } else {
      // A dot is a mark with a single vertex, so callers can tell it from a line by its size.
      vertices.emplace_back(std::stod((*m)[2]), std::stod((*m)[3]));
    }
    marks.push_back(std::move(vertices));
  }
  return marks;
}

// Five seconds test the two ways to have no latency: nothing finished in the third, and a finished
// item that failed in the fifth. Both must leave a gap rather than a point at 0, which would look
// like a very fast second.
TEST(ReportPlots, ASecondWithNoFinishedItemHasNoLatencyPoint) {
  SecondOf failed_only{.finished = 1};
  ResultFile f =
      FileOf("1/1", {{.finished = 2}, {.finished = 3}, {.finished = 0}, {}, failed_only});
  // Its one item failed: counted, but no latency of a finished whole item.
  f.seconds[4]["histogram"] = HistogramToJson(LatencyHistogram());
  const auto plots = OverTimePlots(f, nullptr);
  for (const char* name : {"p50", "p99"}) {
    const std::vector<double> ys = Ys(SeriesOf(plots, "Latency per second", name));
    // Seconds without a latency keep their place in the series, so the points still line up with
    // the time axis.
    ASSERT_EQ(ys.size(), 5U) << name;
    EXPECT_DOUBLE_EQ(ys[0], 5.0) << name;
    EXPECT_DOUBLE_EQ(ys[1], 5.0) << name;
    // NaN compares unequal to everything, itself included, so it has to be tested by isnan.
    EXPECT_TRUE(std::isnan(ys[2])) << name << ": " << ys[2];
    EXPECT_DOUBLE_EQ(ys[3], 5.0) << name;
    EXPECT_TRUE(std::isnan(ys[4])) << name << ": " << ys[4];
  }
  // Drawn: a line over seconds 1 and 2, a dot at 4, nothing at 3 and 5.
  const std::string svg =
      Between(ReportHtml(f, {"f"}), "aria-label=\"Latency per second\"", "</svg>");
  const auto marks = Marks(svg, "p50");
  // A gap splits the series: seconds 1 and 2 make a line of two vertices, and second 4, with gaps
  // on both sides, can only be a dot.
  ASSERT_EQ(marks.size(), 2U) << svg;
  EXPECT_EQ(marks[0].size(), 2U);
  EXPECT_EQ(marks[1].size(), 1U);
}

// A rejected item with an HTTP error status would be counted twice if both were drawn, so with
// statuses present the rejections are left out: one rejection and one 404 give only the 404
// series. Statuses 0, 200 and 301 are no errors here. A run without errors still gets one series
// of zeros.
TEST(ReportPlots, ErrorsPerSecondDrawEveryKindAndEveryHttpErrorStatus) {
  const struct {
    const char* name;
    std::vector<ordered_json> seconds;  // the newer keys of each second
    std::vector<std::pair<std::string, std::vector<double>>> want;
  } cases[] = {
      {"HTTP: a status, not its rejection again",
       {{{"errors", {{"rejected", 1}, {"time-out", 2}}}, {"http_status", {{"200", 5}, {"404", 1}}}},
        {{"errors", ordered_json::object()}, {"http_status", {{"200", 6}}}}},
       {{"time-out", {2, 0}}, {"HTTP 404", {1, 0}}}},
      {"statuses in order, none below 400",
       {{{"errors", {{"rejected", 3}}},
         {"http_status", {{"503", 1}, {"404", 2}, {"301", 4}, {"0", 1}}}}},
       {{"HTTP 404", {2}}, {"HTTP 503", {1}}}},
      {"an older file or SMTP: the rejections",
       {{{"errors", {{"rejected", 1}, {"closed early", 2}}}}, {{"errors", {{"rejected", 4}}}}},
       {{"closed early", {2, 0}}, {"rejected", {1, 4}}}},
      {"no error at all", {{}, {}}, {{"errors", {0, 0}}}},
  };
  for (const auto& c : cases) {
    std::vector<SecondOf> seconds;
    // The errors given here replace the empty default. The entries of the last case are null and
    // leave the default in place.
    for (const ordered_json& extra : c.seconds) seconds.push_back({.extra = extra});
    const auto plots = OverTimePlots(FileOf("1/1", seconds), nullptr);
    std::vector<std::string> want_names;
    for (const auto& [name, ys] : c.want) {
      want_names.push_back(name);
      EXPECT_EQ(Ys(SeriesOf(plots, "Errors per second", name)), ys) << c.name << ": " << name;
    }
    // The loop above would not notice a series that should not be there, such as the rejections
    // beside the statuses. Comparing all the names in order does.
    EXPECT_EQ(Names(plots, "Errors per second"), want_names) << c.name;
  }
}

TEST(ReportPlots, LiveConnectionsAndBytesPerSecond) {
  const ResultFile newer =
      FileOf("1/1", {{.extra = {{"alive_max", 9},
                                {"alive_mean", 4.5},
                                {"bytes", 2048},
                                {"ms", 500},
                                {"connections", 6}}},
                     {.extra = {{"alive_max", 3}, {"alive_mean", 1.25}, {"connections", 2}}}});
  // The first second has 2048 bytes in 500 ms, which is 2 KB in half a second or 4 KB/s; the other
  // has 1024 in 1000 ms, so 1. Both lines still say 1.0 in kb_per_sec, so the 4 must come from
  // bytes and ms.
  auto plots = OverTimePlots(newer, nullptr);
  EXPECT_EQ(Names(plots, "Live connections"), (std::vector<std::string>{"max", "mean", "opened"}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Live connections", "max")), (std::vector<double>{9, 3}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Live connections", "mean")), (std::vector<double>{4.5, 1.25}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Live connections", "opened")), (std::vector<double>{6, 2}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Bytes per second", "KB/s")), (std::vector<double>{4, 1}));

  // An older file: the clients alive at each second's end, and its KB/s.
  ResultFile older = FileOf("1/1", {{}});
  // Without the length of the second the rate cannot be worked out, although the bytes are still
  // there, so the stored kb_per_sec of 7.5 has to be used.
  older.seconds[0].erase("ms");
  older.seconds[0]["kb_per_sec"] = 7.5;
  plots = OverTimePlots(older, nullptr);
  // The default lines have no alive_max or alive_mean, so one series from alive replaces the three
  // of a newer file.
  EXPECT_EQ(Names(plots, "Live connections"), (std::vector<std::string>{"alive"}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Live connections", "alive")), (std::vector<double>{2}));
  EXPECT_EQ(Ys(SeriesOf(plots, "Bytes per second", "KB/s")), (std::vector<double>{7.5}));
}

TEST(ReportPlots, ABaselineAddsItsSeriesToEveryPlotOverTime) {
  const ResultFile run = FileOf("1/1", {{}, {}});
  // One second against the run's two, and 9 ms against 5, so that series of the run and of the
  // baseline cannot be mistaken for each other.
  const ResultFile baseline = FileOf("1/1", {{.latency_us = 9'000}}, {}, "b");
  const auto plots = OverTimePlots(run, &baseline);
  ASSERT_EQ(plots.size(), 5U);
  for (const ReportPlot& plot : plots) {
    std::vector<std::string> own;
    std::vector<std::string> base;
    for (const ChartSeries& s : plot.series) {
      (s.baseline ? base : own).push_back(s.name);
      // Each series keeps its own length: the shorter baseline is not filled up to the run's two
      // points.
      EXPECT_EQ(s.points.size(), s.baseline ? 1U : 2U) << plot.title << ": " << s.name;
    }
    EXPECT_FALSE(own.empty()) << plot.title;
    // The series have the same names in the same order, and only the flag marks those of the
    // baseline.
    EXPECT_EQ(base, own) << plot.title;
  }
  EXPECT_EQ(Ys(SeriesOf(plots, "Latency per second", "p50", true)), (std::vector<double>{9}));
}

TEST(PercentileCurve, RunsFromTheLeastItemToTheGreatest) {
  LatencyHistogram h;
  // One item at each whole millisecond from 1 to 1000, so the item of rank n took n ms and each
  // point of the curve can be checked by arithmetic.
  for (std::int64_t ms = 1; ms <= 1000; ++ms) h.Record(ms * 1000);
  const ChartSeries curve = PercentileCurve("item", h);
  ASSERT_GT(curve.points.size(), 100U);
  EXPECT_EQ(curve.points.front().first, 0);
  EXPECT_NEAR(curve.points.front().second, 1, 0.01);
  // 1 - 1/1000: with 1000 items the curve stops where only the greatest one is left, as 1.0 has no
  // place on an axis that spreads out towards 100%.
  EXPECT_DOUBLE_EQ(curve.points.back().first, 0.999);
  EXPECT_NEAR(curve.points.back().second, 1000, 1000 / 128.0);
  // The share must rise strictly from point to point, while the latency may stay level, since
  // neighbouring shares can fall on the same item or bucket.
  for (std::size_t i = 1; i < curve.points.size(); ++i) {
    EXPECT_GT(curve.points[i].first, curve.points[i - 1].first);
    EXPECT_GE(curve.points[i].second, curve.points[i - 1].second);
  }
  // The item of rank ceil(p x 1000) is of p x 1000 ms, within its bucket.
  for (const auto& [p, ms] : curve.points) {
    // The small term undoes rounding: should 0.9 x 1000 come out a hair above 900, ceil would give
    // 901. At p = 0 the result would be rank 0, so max lifts it to the first item.
    const double want = std::max(1.0, std::ceil(p * 1000 - 1e-6));
    // Buckets make the values inexact in proportion to their size: at 640 ms a difference of 10 ms
    // is allowed, at 64 ms only 1.
    EXPECT_NEAR(ms, want, want / 64) << p;
  }
  // An empty histogram has no least or greatest item, so the curve must be empty instead of a line
  // at 0.
  EXPECT_TRUE(PercentileCurve("none", LatencyHistogram()).points.empty());
}

TEST(PercentileChart, DrawsEachPercentileAtItsTick) {
  // One point for each labelled percentile, so vertex i of the line belongs to label i below.
  const std::string svg = PercentileChart(
      "t", "ms", {{"item", {{0, 1}, {0.9, 2}, {0.99, 3}, {0.999, 4}, {0.9999, 5}}}});
  const std::vector<std::string> labels{"0%", "90%", "99%", "99.9%", "99.99%"};
  const auto marks = Marks(svg, "item");
  ASSERT_EQ(marks.size(), 1U) << svg;
  // Needed before the loop, which uses one index for both lists.
  ASSERT_EQ(marks[0].size(), labels.size()) << svg;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // Finds the x position of the label's own text. The dots are escaped, as 99.9% would otherwise
    // match other characters there, and the tags on both sides keep 99% from matching inside a
    // longer label.
    const std::regex tick("<text x=\"([0-9.]+)\"[^>]*>" +
                          std::regex_replace(labels[i], std::regex(R"(\.)"), R"(\.)") + "</text>");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, tick)) << labels[i] << "\n" << svg;
    EXPECT_NEAR(marks[0][i].first, std::stod(m[1]), 0.11) << labels[i];
  }
}

TEST(ReportHtml, ThePageSaysWhatWasRunAndHowItCompares) {
  // The start is in milliseconds: 1'767'323'045 s are 20'455 whole days and 11'045 s, which is 3 h
  // 4 min 5 s, the time of day expected in the page.
  const ordered_json test = {{"command", "http"}, {"server", "127.0.0.1:8080"},
                             {"uri", "/1k.dat"},  {"threads", 16},
                             {"pause_ms", 0},     {"started_wall", 1'767'323'045'000},
                             {"version", "4.4.0"}};
  // The late starts have a count of 7 beside an empty histogram, so the 7 expected in the page
  // must be taken from the count.
  const ResultFile run = FileOf("1/1", {{}},
                                {{"test", test},
                                 {"succeeded", 3},
                                 {"failed", 1},
                                 {"rate_requested", 50.0},
                                 {"rate_achieved", 48.5},
                                 {"rate_achieved_ramp", 20.25},
                                 {"late",
                                  {{"count", 7},
                                   {"p50_ms", 1.5},
                                   {"p99_ms", 9.0},
                                   {"max_ms", 12.0},
                                   {"histogram", HistogramToJson(LatencyHistogram())}}}});
  // Its 11 succeeded items differ from the run's 3, so the row with both values also fixes their
  // order: the run first, then the baseline.
  const ResultFile baseline = FileOf("1/1", {{}}, {{"succeeded", 11}}, "b");
  std::string error;
  // Made by a real merge of one shard out of two, so the page is tested with the marks that a
  // merge writes and not with ones made up here.
  const auto partial = Merged({FileOf("1/2", {{}}, {{"test", test}})}, true, error);
  ASSERT_TRUE(partial) << error;
  // The cases refer to the files above without copying them. The texts include the surrounding
  // tags, so a value has to stand in the cell beside its own label.
  const struct {
    const char* name;
    const ResultFile& file;
    const ResultFile* baseline;
    std::vector<std::string> has;
    std::vector<std::string> lacks;
  } cases[] = {
      {"what was run",
       run,
       nullptr,
       {"<td class=\"name\">started (UTC)</td><td>2026-01-02T03:04:05Z</td>",
        "<td>127.0.0.1:8080</td>", "<td>/1k.dat</td>",
        "<td class=\"name\">clients at once</td><td>16</td>", "<td>4.4.0</td>",
        "<td class=\"name\">succeeded</td><td>3</td>", "<td class=\"name\">failed</td><td>1</td>",
        "achieved after ramp and warm-up (items/s)</td><td>48.500</td>",
        "achieved during the ramp (items/s)</td><td>20.250</td>",
        "<td class=\"name\">late starts</td><td>7</td>"},
       {"class=\"partial\"", "(baseline)", "<th>baseline</th>"}},
      {"every plot",
       run,
       nullptr,
       {"aria-label=\"Throughput\"", "aria-label=\"Live connections\"",
        "aria-label=\"Latency per second\"", "aria-label=\"Errors per second\"",
        "aria-label=\"Bytes per second\"", "aria-label=\"Latency by percentile: connect\"",
        "aria-label=\"Latency by percentile: item\"", ">99.99%</text>"},
       {}},
      {"a baseline",
       run,
       &baseline,
       {"<th>baseline</th>", "<td class=\"name\">succeeded</td><td>3</td><td>11</td>",
        "<g data-series=\"items/s (baseline)\">", "<g data-series=\"p99 (baseline)\">",
        "<g data-series=\"connect (baseline)\">", "<g data-series=\"item (baseline)\">",
        "<td class=\"name\">item (baseline)</td>"},
       {}},
      {"a merged partial file",
       *partial,
       nullptr,
       {"<p class=\"partial\">This result is partial: the run has 2 shards, but shard 2 is "
        "missing.",
        "<td>2, shard 2 missing</td>"},
       {}},
      {"a partial baseline", run, &*partial, {"<p class=\"partial\">The baseline is partial"}, {}},
  };
  for (const auto& c : cases) {
    const std::string page = ReportHtml(c.file, {"f.jsonl"}, c.baseline);
    for (const std::string& text : c.has) {
      EXPECT_NE(page.find(text), std::string::npos) << c.name << ": " << text;
    }
    // Guards against parts that belong to other cases: a whole run without a baseline must show
    // neither the partial notice nor a baseline column.
    for (const std::string& text : c.lacks) {
      EXPECT_EQ(page.find(text), std::string::npos) << c.name << ": " << text;
    }
  }
}

}  // namespace
}  // namespace brennick

/*
 * Checks the path of a run split over several shards: how a plan's counts are cut, how one shard
 * writes a line for each second and a summary, how such a file is read back, and how several are
 * merged into one. The histogram's JSON form comes early because lines and summaries carry it, and
 * a merge needs it to work out percentiles. The merge tests build their files in memory, while the
 * reader and writer tests go through a temporary directory.
 */
#include "cli/result_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/merge_command.h"
#include "cli/run_summary.h"
#include "cli/shard.h"
#include "engine/engine.h"
#include "plan/live_values.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::ordered_json;

// Covers fewer items than shards and the largest 32-bit total as well. For example 50 in 3 has to
// come out as parts of 16 and 17, in whatever order.
TEST(Shard, ThePartsDifferByAtMostOneAndAddUpToTheWhole) {
  for (const std::int64_t total : {0, 1, 2, 7, 50, 1000, 2147483647}) {
    for (const std::int32_t count : {1, 2, 3, 7, 64}) {
      std::int64_t sum = 0;
      // Starts at the total, which no part can exceed, as `most` starts at 0; the first part
      // replaces both as needed.
      std::int64_t least = total;
      std::int64_t most = 0;
      for (std::int32_t index = 1; index <= count; ++index) {
        const std::int64_t part = ShardShare(total, {index, count});
        sum += part;
        least = std::min(least, part);
        most = std::max(most, part);
      }
      EXPECT_EQ(sum, total) << total << " in " << count;
      EXPECT_LE(most - least, 1) << total << " in " << count;
    }
  }
}

// Counts run one after another are cut at the same places as their sum:
// one message of each file in three shards is one a shard, not 0, 0 and 3.
TEST(Shard, SeveralCountsAreCutAsTheirSum) {
  const struct {
    std::vector<std::int64_t> counts;
    std::int32_t shards;
  } cases[] = {{{1, 1, 1}, 3}, {{50, 0, 7}, 4}, {{0, 0, 5}, 2}, {{3, 3, 3}, 2}, {{2}, 5}};
  for (const auto& c : cases) {
    // The shares form a table that is summed both ways: per_count by file over all shards, which
    // must give back the plan, and targets by shard over all files, which must be even. {3, 3, 3}
    // in two shards makes targets of 4 and 5.
    std::vector<std::int64_t> per_count(c.counts.size(), 0);
    std::vector<std::int64_t> targets;
    for (std::int32_t index = 1; index <= c.shards; ++index) {
      const std::vector<std::int64_t> shares = ShardShares(c.counts, {index, c.shards});
      ASSERT_EQ(shares.size(), c.counts.size());
      std::int64_t target = 0;
      for (std::size_t i = 0; i < shares.size(); ++i) {
        per_count[i] += shares[i];
        target += shares[i];
      }
      targets.push_back(target);
    }
    EXPECT_EQ(per_count, c.counts) << c.shards;
    // Gives iterators into targets, which has an entry for each shard and so is not empty.
    const auto [least, most] = std::minmax_element(targets.begin(), targets.end());
    EXPECT_LE(*most - *least, 1) << c.shards;
  }
  // Pins the place of the cuts and not just the sizes: three messages in three shards are one
  // each, and the second message belongs to the second file.
  EXPECT_EQ(ShardShares({1, 1, 1}, {2, 3}), (std::vector<std::int64_t>{0, 1, 0}));
}

// The index runs from 1 to the count, both written as bare digits: a sign, a space, a missing
// number or anything after the count makes the text no shard. An empty `want` stands for a
// refusal.
TEST(Shard, ParsesIOfNOnly) {
  const struct {
    const char* text;
    std::optional<std::pair<int, int>> want;
  } cases[] = {
      {"1/1", {{1, 1}}}, {"3/4", {{3, 4}}}, {"4/4", {{4, 4}}}, {"0/4", {}}, {"5/4", {}},
      {"-1/4", {}},      {"+1/4", {}},      {"1/", {}},        {"/4", {}},  {"1/4x", {}},
      {"1 /4", {}},      {"14", {}},        {"", {}},          {"1/0", {}}, {"1/4/5", {}},
  };
  for (const auto& c : cases) {
    // Shard is the type here. The helper function of the same name further down hides it from the
    // code that follows.
    const std::optional<Shard> got = ParseShard(c.text);
    // Has to be an ASSERT: the lines below read c.want whenever `got` is set, so the two must
    // agree first.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->index, c.want->first) << c.text;
      EXPECT_EQ(got->count, c.want->second) << c.text;
      EXPECT_EQ(got->Text(), c.text);
    }
  }
}

TEST(ResultHistogramJson, RoundTripsAndRefusesOtherForms) {
  LatencyHistogram h;
  for (const std::int64_t v : {3, 90, 4000, 123456}) h.Record(v);
  EXPECT_EQ(HistogramFromJson(HistogramToJson(h)), h);
  // An empty histogram has no buckets and must still survive the trip, as a second without a
  // finished item writes one.
  EXPECT_EQ(HistogramFromJson(HistogramToJson(LatencyHistogram())), LatencyHistogram());
  // In turn: another unit, another bucket width, a minimum and maximum without any bucket, a
  // bucket of one number, and an array in place of the object. Reading the first two as if they
  // matched would give wrong times without a sign of it.
  for (const char* bad :
       {R"({"unit":"ms","sub_bucket_bits":6,"min":0,"max":0,"buckets":[]})",
        R"({"unit":"us","sub_bucket_bits":5,"min":0,"max":0,"buckets":[]})",
        R"({"unit":"us","sub_bucket_bits":6,"min":1,"max":1,"buckets":[]})",
        R"({"unit":"us","sub_bucket_bits":6,"min":3,"max":3,"buckets":[[3]]})", R"([1,2])"}) {
    EXPECT_ANY_THROW(HistogramFromJson(ordered_json::parse(bad))) << bad;
  }
}

// A shard's file in memory: one second per entry of `walls`, each with one
// item of `latency` µs, and a summary of them.
ResultFile Shard(const std::string& run, const std::string& shard,
                 const std::vector<std::int64_t>& walls, std::int64_t latency) {
  // Nothing is written to disk; the path only names the shard.
  ResultFile f;
  f.path = shard;
  f.run_id = run;
  f.shard = shard;
  LatencyHistogram all;
  for (const std::int64_t wall : walls) {
    LatencyHistogram one;
    one.Record(latency);
    all.Merge(one);
    // Each line has t = 1 whatever its place, so a merge that numbers its seconds correctly cannot
    // have copied t from here.
    f.seconds.push_back({{"type", "second"},
                         {"run", run},
                         {"shard", shard},
                         {"t", 1},
                         {"wall", wall},
                         {"started", 1},
                         {"finished", 1},
                         {"alive", 2},
                         {"errors", {{"reset", 1}}},
                         {"histogram", HistogramToJson(one)},
                         {"bytes", 100}});
  }
  // Items, bytes and time grow with the number of seconds, but the error count is 1 for any
  // length, so the merged error count tells how many summaries were added.
  f.summary = {{"type", "summary"},
               {"run", run},
               {"shard", shard},
               {"state", "Done"},
               {"target", walls.size()},
               {"finished", walls.size()},
               {"started", walls.size()},
               {"bytes", 100 * walls.size()},
               {"elapsed_ms", 1000 * walls.size()},
               {"latency_ms", {{"item", {{"histogram", HistogramToJson(all)}}}}},
               {"errors", {{{"kind", "reset"}, {"phase", "header"}, {"code", 0}, {"count", 1}}}}};
  return f;
}

// Merges the files and parses the text line by line. Only text that ends in a newline counts as a
// line, so a cut-off last line shows up as one line too few.
std::vector<ordered_json> MergedLines(const std::vector<ResultFile>& files) {
  std::string error;
  const auto text = MergeResultFiles(files, error);
  EXPECT_TRUE(text) << error;
  std::vector<ordered_json> lines;
  std::size_t from = 0;
  // `text` is tested before it is used: a failed merge is reported above and yields no lines.
  for (std::size_t end; text && (end = text->find('\n', from)) != std::string::npos;
       from = end + 1) {
    lines.push_back(ordered_json::parse(text->substr(from, end - from)));
  }
  return lines;
}

TEST(MergeResultFiles, SecondsAlignByTheWallClockSecondTheyEndedIn) {
  // Shard 2 started 400 ms after shard 1: its seconds end in the same wall
  // seconds. Shard 1's last line is the last quarter of a second.
  ResultFile first = Shard("r", "1/2", {10'100, 11'100, 12'100}, 500);
  // One item in 250 ms instead of a full second, which makes this line's rate 4 a second.
  first.seconds.back()["ms"] = 250;
  const auto lines = MergedLines({first, Shard("r", "2/2", {10'500, 11'500}, 90'000)});
  // Five second lines fall into the wall seconds 10, 11 and 12, and the summary follows.
  ASSERT_EQ(lines.size(), 4U);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i]["t"], i + 1);
    EXPECT_EQ(lines[i]["shard"], "merged");
  }
  EXPECT_EQ(lines[0]["finished"], 2);
  EXPECT_EQ(lines[0]["alive"], 4);
  // The later of the two ends, 10'100 and 10'500, stands for the merged second.
  EXPECT_EQ(lines[0]["wall"], 10'500);
  EXPECT_EQ(lines[0]["errors"]["reset"], 2);
  EXPECT_EQ(lines[0]["bytes"], 200);
  // Only the first shard still ran in wall second 12.
  EXPECT_EQ(lines[2]["finished"], 1);
  // Rates add up shard by shard, each over the time its own lines cover.
  EXPECT_EQ(lines[0]["items_per_sec"], 2.0);
  EXPECT_EQ(lines[2]["items_per_sec"], 4.0);
  EXPECT_EQ(lines[2]["ms"], 250);
  EXPECT_EQ(HistogramFromJson(lines[0]["histogram"]).Count(), 2U);

  const ordered_json& summary = lines[3];
  EXPECT_EQ(summary["finished"], 5);
  // The longer of 3000 and 2000 ms, not their sum: the shards ran side by side.
  EXPECT_EQ(summary["elapsed_ms"], 3000);
  // Both summaries hold an error of the same kind, phase and code, so they become one entry with
  // the counts added.
  EXPECT_EQ(summary["errors"][0]["count"], 2);
  const LatencyHistogram items = HistogramFromJson(summary["latency_ms"]["item"]["histogram"]);
  EXPECT_EQ(items.Count(), 5U);
  EXPECT_EQ(items.Min(), 500);
  EXPECT_EQ(items.Max(), 90'000);
  // Percentiles of shards cannot be added or averaged, so the value must come from the merged
  // histogram.
  EXPECT_EQ(summary["latency_ms"]["item"]["p50"], Millis(items.Percentile(0.5)));
}

TEST(MergeResultFiles, PacedShardsAddTheirRatesAndTheirLateStarts) {
  std::vector<ResultFile> files{Shard("r", "1/2", {1000}, 10), Shard("r", "2/2", {1000}, 10)};
  for (std::size_t i = 0; i < files.size(); ++i) {
    LatencyHistogram late;
    // Two late starts of 100 in the first shard and two of 1100 in the second, so the merged
    // minimum and maximum each come from a different file.
    late.Record(static_cast<std::int64_t>(100 + 1000 * i), 2);
    files[i].summary["rate_requested"] = 50.0;
    files[i].summary["rate_achieved"] = 49.5;
    files[i].summary["late"] = {{"count", 2}, {"histogram", HistogramToJson(late)}};
  }
  const auto lines = MergedLines(files);
  ASSERT_FALSE(lines.empty());
  const ordered_json& summary = lines.back();
  // 50.0 from each shard, as each was asked for its own part of the rate; the achieved rates add
  // up likewise, 49.5 twice.
  EXPECT_EQ(summary["rate_requested"], 100.0);
  EXPECT_EQ(summary["rate_achieved"], 99.0);
  EXPECT_EQ(summary["late"]["count"], 4);
  const LatencyHistogram late = HistogramFromJson(summary["late"]["histogram"]);
  EXPECT_EQ(late.Min(), 100);
  EXPECT_EQ(late.Max(), 1100);
  EXPECT_EQ(summary["late"]["p99_ms"], Millis(late.Percentile(0.99)));
  // A closed-loop run has none of them.
  EXPECT_FALSE(MergedLines({Shard("r", "1/1", {1000}, 10)}).back().contains("late"));
}

// A merge needs files of one run, each shard at most once, and all with the same number of shards.
// Otherwise it returns nothing and the reason is in `error`.
TEST(MergeResultFiles, RefusesWhatIsNotOneRun) {
  const struct {
    const char* name;
    std::vector<ResultFile> files;
    const char* message;
  } cases[] = {
      {"nothing", {}, "no result files"},
      {"two runs", {Shard("a", "1/2", {1}, 1), Shard("b", "2/2", {1}, 1)}, "of run b"},
      {"twice", {Shard("a", "1/2", {1}, 1), Shard("a", "1/2", {1}, 1)}, "given twice"},
      {"counts", {Shard("a", "1/2", {1}, 1), Shard("a", "2/3", {1}, 1)}, "of 2 shards"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(MergeResultFiles(c.files, error)) << c.name;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ReadResultFile, RefusesEveryLineThatIsNotOfTheFormat) {
  testing::TempDir dir;
  // The smallest second line and, below it, the smallest summary that the reader accepts. The rows
  // combine them or put a wrong line beside them.
  const std::string second =
      R"({"type":"second","run":"r","shard":"1/1","t":1,"wall":5,"started":0,"finished":0,)"
      R"("alive":0,"bytes":0,"errors":{},"histogram":{"unit":"us","sub_bucket_bits":6,)"
      R"("min":0,"max":0,"buckets":[]}})";
  const std::string summary =
      R"({"type":"summary","run":"r","shard":"1/1","finished":0,"started":0,"target":0,)"
      R"("latency_ms":{}})";
  const struct {
    const char* name;
    std::string text;
    const char* message;  // empty: read
  } cases[] = {
      {"good", second + "\n" + summary + "\n", ""},
      {"summary only", summary + "\n", ""},
      {"blank lines", second + "\n\n" + summary + "\n\n", ""},
      {"empty", "", "empty"},
      {"no summary", second + "\n", "no summary line"},
      {"after summary", summary + "\n" + second + "\n", "line 2: a line after the summary"},
      {"not json", "t,wall\n", "line 1: not a JSON object"},
      {"other run", second + "\n" + R"({"type":"summary","run":"q","shard":"1/1"})" + "\n",
       "line 2: another run"},
      {"unknown type",
       R"({"type":"minute","run":"r","shard":"1/1"})"
       "\n",
       "unknown type"},
      {"bad histogram",
       R"({"type":"second","run":"r","shard":"1/1","t":1,"wall":5,"started":0,"finished":0,)"
       R"("alive":0,"bytes":0,"histogram":{}})"
       "\n" +
           summary + "\n",
       "line 1:"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto file = ReadResultFile(dir.Write("f", c.text), error);
    // An empty message means the text must be read. The search below then finds the empty string
    // at once, so for those rows this line is the real check.
    EXPECT_EQ(file.has_value(), std::string(c.message).empty()) << c.name << ": " << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
  }
}

TEST(ResultSeriesWriter, ASecondIsTheDifferenceOfTwoSamples) {
  testing::TempDir dir;
  std::string error;
  const auto writer = ResultSeriesWriter::Open(dir.File("out"), false, "r", "2/3", error);
  ASSERT_TRUE(writer) << error;
  RunSnapshot before;
  // Nothing starts from zero here, so a writer that printed running totals instead of differences
  // would fail.
  before.totals.started = 10;
  before.totals.finished = 8;
  before.totals.bytes = 4096;
  before.totals.connections = 2;
  before.statistics.items.Record(1000, 8);
  before.statistics.kinds[static_cast<std::size_t>(OutcomeKind::kTimedOut)] = 1;
  // The copy keeps what `before` has counted so far, as a later sample of the same run does. The
  // four items of 7000 recorded afterwards are all that the difference may contain.
  RunSnapshot after = before;
  after.at = before.at + std::chrono::milliseconds(500);
  after.totals.started = 14;
  after.totals.finished = 12;
  after.totals.failed = 2;
  after.totals.active = 3;
  after.totals.connections = 5;
  after.totals.connections_max = 4;
  after.totals.in_flight_max = 6;
  // Five alive at the peak, 1.5 on average over the half second.
  after.alive.peak = 5;
  // The area is clients times nanoseconds: 1.5 over 500,000,000 ns. Divided by the length of the
  // sample it gives the mean of 1.5 again.
  after.alive.area_ns = 1.5L * 500'000'000;
  after.totals.bytes = 4096 + 2048;
  after.statistics.items.Record(7000, 4);
  after.statistics.kinds[static_cast<std::size_t>(OutcomeKind::kTimedOut)] = 3;
  // Set after the copy, so both samples get their own map. Status 200 goes from 6 to 8 and makes
  // 2; 404 is new in the second sample and counts in full.
  before.statistics.http_status = {{200, 6}};
  after.statistics.http_status = {{200, 8}, {404, 1}};

  const ordered_json line = writer->SecondOf(4, 99, before, after).ToJson();
  // What a reader takes of it is what was written.
  EXPECT_EQ(SecondRecord::FromJson(line).ToJson(), line);
  EXPECT_EQ(line["connections"], 3);
  // The maxima are taken from the later sample as they stand, while the connections above are a
  // difference, 5 less 2.
  EXPECT_EQ(line["connections_max"], 4);
  EXPECT_EQ(line["in_flight_max"], 6);
  EXPECT_EQ(line["type"], "second");
  EXPECT_EQ(line["run"], "r");
  EXPECT_EQ(line["shard"], "2/3");
  EXPECT_EQ(line["t"], 4);
  EXPECT_EQ(line["wall"], 99);
  EXPECT_EQ(line["started"], 4);
  EXPECT_EQ(line["finished"], 4);
  // Finished less failed: 4 items ended in this half second, 2 of them as failures.
  EXPECT_EQ(line["succeeded"], 2);
  EXPECT_EQ(line["failed"], 2);
  EXPECT_EQ(line["alive"], 3);
  EXPECT_EQ(line["alive_max"], 5);
  EXPECT_DOUBLE_EQ(line["alive_mean"].get<double>(), 1.5);
  EXPECT_EQ(line["http_status"], (ordered_json{{"200", 2}, {"404", 1}}));
  EXPECT_EQ(line["items_per_sec"], 8.0);  // 4 in half a second
  // 2048 bytes are 2 KB of 1024 bytes, in half a second.
  EXPECT_EQ(line["kb_per_sec"], 4.0);
  EXPECT_EQ(line["errors"], (ordered_json{{"time-out", 2}}));
  const LatencyHistogram items = HistogramFromJson(line["histogram"]);
  EXPECT_EQ(items.Count(), 4U);
  EXPECT_EQ(line["p50_ms"], Millis(items.Percentile(0.5)));
  // A histogram keeps buckets and not exact values, so the percentile may be off by one percent of
  // 7 ms.
  EXPECT_NEAR(line["p99_ms"].get<double>(), 7.0, 7.0 / 100);
}

TEST(ResultSeriesWriter, OneLineForEachSecondThatEndedThenThePartSecondAndTheSummary) {
  testing::TempDir dir;
  std::string error;
  const auto writer = ResultSeriesWriter::Open(dir.File("out"), false, "r", "1/1", error);
  ASSERT_TRUE(writer) << error;
  FixedLiveValues live;
  // The engine is never started: the samples hold no items, and only their times matter to this
  // test.
  Engine engine(live);
  RunMonitor monitor(engine);
  using std::chrono::milliseconds;
  const ResultSeriesWriter::TimePoint start{std::chrono::seconds(100)};
  writer->Begin(start);
  // Ticks come every 100 ms or so; a late one still names the second that ended last.
  for (const int ms : {100, 999, 1000, 1100, 1999, 2500, 4100, 4200}) {
    // Only a tick in a later second than the last line writes one, and the line covers all the
    // time since then. The tick at 2500 writes second 2 with 1500 ms, the one at 4100 writes
    // second 4 with 1600 ms, and second 3 gets no line.
    writer->Tick(monitor.Take(start + milliseconds(ms)));
  }
  // The rest after the last line, 4100 to 4300 ms, becomes second 5 with 200 ms before the summary
  // is written.
  writer->Finish(monitor.Take(start + milliseconds(4300)),
                 RunSummary::FromJson(nlohmann::ordered_json::parse(
                     R"({"state":"Done","finished":0,"started":0,"target":0,"latency_ms":{}})")));
  EXPECT_TRUE(writer->Ok()) << writer->Error();

  std::string error_read;
  const auto file = ReadResultFile(dir.File("out"), error_read);
  ASSERT_TRUE(file) << error_read;
  std::vector<int> seconds;
  std::vector<int> lengths;
  for (const auto& line : file->seconds) {
    seconds.push_back(line["t"]);
    lengths.push_back(line["ms"]);
  }
  EXPECT_EQ(seconds, (std::vector<int>{1, 2, 4, 5}));
  EXPECT_EQ(lengths, (std::vector<int>{1000, 1500, 1600, 200}));
  // The summary passed in has neither type nor run: the writer must add them, or the file could
  // not be matched with its other shards.
  EXPECT_EQ(file->summary["type"], "summary");
  EXPECT_EQ(file->summary["run"], "r");
  EXPECT_EQ(file->summary["state"], "Done");
}

}  // namespace
}  // namespace brennick

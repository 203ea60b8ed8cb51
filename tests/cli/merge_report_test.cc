#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/merge_command.h"
#include "cli/result_file.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::ordered_json;

// One second of a fixture file: `finished` items of `latency_us` each,
// with any newer keys in `extra`.
struct SecondOf {
  std::int64_t wall = 1'000;
  std::int64_t finished = 1;
  std::int64_t latency_us = 5'000;
  ordered_json extra = ordered_json::object();
};

ResultFile FileOf(const std::string& shard, const std::vector<SecondOf>& seconds,
                  const ordered_json& summary_extra = ordered_json::object(),
                  const std::string& run = "r") {
  ResultFile f;
  f.path = "shard-" + shard.substr(0, shard.find('/')) + ".jsonl";
  f.run_id = run;
  f.shard = shard;
  LatencyHistogram all;
  std::int64_t finished = 0;
  for (std::size_t i = 0; i < seconds.size(); ++i) {
    const SecondOf& s = seconds[i];
    LatencyHistogram one;
    if (s.finished > 0) one.Record(s.latency_us, static_cast<std::uint64_t>(s.finished));
    all.Merge(one);
    finished += s.finished;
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
    for (const auto& [key, value] : s.extra.items()) line[key] = value;
    f.seconds.push_back(std::move(line));
  }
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
  const auto text = MergeResultFiles(files, error, partial);
  if (!text) return std::nullopt;
  ResultFile merged;
  std::size_t from = 0;
  for (std::size_t end; (end = text->find('\n', from)) != std::string::npos; from = end + 1) {
    ordered_json line = ordered_json::parse(text->substr(from, end - from));
    merged.run_id = line["run"];
    merged.shard = line["shard"];
    if (line["type"] == "summary") {
      merged.summary = std::move(line);
    } else {
      merged.seconds.push_back(std::move(line));
    }
  }
  return merged;
}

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
       "run r has 2 shards, but shard 2 is missing: give every shard, or "
       "--partial to merge what "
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
    for (const std::string& shard : c.shards) files.push_back(FileOf(shard, {{}}));
    std::string error;
    const auto merged = Merged(files, c.partial, error);
    ASSERT_EQ(merged.has_value(), c.error.empty()) << name << ": " << error;
    if (!merged) {
      EXPECT_NE(error.find(c.error), std::string::npos) << name << ": " << error;
      continue;
    }
    const ordered_json& summary = merged->summary;
    EXPECT_EQ(summary.contains("partial"), !c.missing.empty()) << name;
    if (!c.missing.empty()) {
      EXPECT_EQ(summary["partial"], true) << name;
      EXPECT_EQ(summary["missing_shards"], ordered_json(c.missing)) << name;
    }
    EXPECT_EQ(summary["test"]["shards"], std::stoi(c.shards[0].substr(2))) << name;
  }
}

// The keys a second line has had since items were told apart.
ordered_json Newer(int succeeded, int failed, int alive_max, double alive_mean,
                   const ordered_json& http_status = nullptr) {
  ordered_json keys = {{"succeeded", succeeded},
                       {"failed", failed},
                       {"alive_max", alive_max},
                       {"alive_mean", alive_mean}};
  // A second in which no response was read has no statuses.
  if (!http_status.is_null()) keys["http_status"] = http_status;
  return keys;
}

ordered_json Paced(double achieved, double ramp_achieved) {
  return {{"rate_requested", 10.0},
          {"rate_achieved", achieved},
          {"rate_requested_ramp", 5.0},
          {"rate_achieved_ramp", ramp_achieved}};
}

TEST(MergeShards, TheNewerKeysAreSummedSecondBySecond) {
  const ordered_json test = {{"command", "http"},
                             {"server", "127.0.0.1:8080"},
                             {"threads", 8},
                             {"started_wall", 10'050},
                             {"version", "4.4.0"}};
  // Shard 1's last part of a second ends in the wall second of its line before.
  std::vector<SecondOf> seconds{
      {.wall = 10'100, .extra = Newer(3, 1, 5, 4.0, {{"200", 3}, {"404", 1}})},
      {.wall = 11'100, .extra = Newer(1, 0, 6, 10.0, {{"200", 1}})},
      {.wall = 11'300, .extra = Newer(1, 0, 2, 20.0, {{"200", 1}})}};
  seconds[1].extra["ms"] = 800;
  seconds[2].extra["ms"] = 200;
  ordered_json summary = Paced(9.0, 4.0);
  summary.update({{"succeeded", 5}, {"failed", 1}, {"test", test}});
  const ResultFile one = FileOf("1/2", seconds, summary);

  seconds = {{.wall = 10'500, .extra = Newer(2, 0, 7, 3.5)},
             {.wall = 11'500, .extra = Newer(0, 1, 1, 1.0, {{"503", 1}})}};
  summary = Paced(8.0, 3.0);
  summary.update({{"succeeded", 2}, {"failed", 1}, {"test", test}});
  summary["test"]["started_wall"] = 10'030;
  summary["test"]["server"] = "not this one";
  const ResultFile two = FileOf("2/2", seconds, summary);

  std::string error;
  const auto merged = Merged({two, one}, false, error);
  ASSERT_TRUE(merged) << error;
  ASSERT_EQ(merged->seconds.size(), 2U);
  const ordered_json& first = merged->seconds[0];
  EXPECT_EQ(first["succeeded"], 5);
  EXPECT_EQ(first["failed"], 1);
  EXPECT_EQ(first["alive_max"], 12);
  EXPECT_DOUBLE_EQ(first["alive_mean"].get<double>(), 7.5);
  EXPECT_EQ(first["http_status"], (ordered_json{{"200", 3}, {"404", 1}}));
  const ordered_json& second = merged->seconds[1];
  EXPECT_EQ(second["succeeded"], 2);
  EXPECT_EQ(second["failed"], 1);
  // Shard 1's peak of its two lines, and its mean weighted by their lengths.
  EXPECT_EQ(second["alive_max"], 6 + 1);
  EXPECT_DOUBLE_EQ(second["alive_mean"].get<double>(), (10.0 * 800 + 20.0 * 200) / 1000 + 1);
  EXPECT_EQ(second["http_status"], (ordered_json{{"200", 2}, {"503", 1}}));

  const ordered_json& merged_summary = merged->summary;
  EXPECT_EQ(merged_summary["succeeded"], 7);
  EXPECT_EQ(merged_summary["failed"], 2);
  EXPECT_DOUBLE_EQ(merged_summary["rate_achieved"].get<double>(), 17.0);
  EXPECT_DOUBLE_EQ(merged_summary["rate_requested_ramp"].get<double>(), 10.0);
  EXPECT_DOUBLE_EQ(merged_summary["rate_achieved_ramp"].get<double>(), 7.0);
  EXPECT_FALSE(merged_summary.contains("partial"));
  // Shard 1's test, whichever file came first, started when the first shard
  // did.
  ordered_json want = test;
  want["started_wall"] = 10'030;
  want["shards"] = 2;
  EXPECT_EQ(merged_summary["test"], want);
}

TEST(MergeShards, KeysThatOlderFilesLackStayAbsent) {
  const ordered_json older_summary = {{"rate_requested", 1.0}, {"rate_achieved", 1.0}};
  const struct {
    const char* name;
    bool first_newer;
    ordered_json http_status;  // null: absent
  } cases[] = {{"both older", false, nullptr}, {"one older", true, {{"200", 1}}}};
  for (const auto& c : cases) {
    const auto file = [&](const std::string& shard, bool newer) {
      return FileOf(shard, {{.extra = newer ? Newer(1, 0, 3, 2.0, {{"200", 1}}) : nullptr}},
                    newer ? Paced(1.0, 1.0) : older_summary);
    };
    std::string error;
    const auto merged = Merged({file("1/2", c.first_newer), file("2/2", false)}, false, error);
    ASSERT_TRUE(merged) << c.name << ": " << error;
    ASSERT_EQ(merged->seconds.size(), 1U) << c.name;
    const ordered_json& second = merged->seconds[0];
    for (const char* key : {"succeeded", "failed", "alive_max", "alive_mean"}) {
      EXPECT_FALSE(second.contains(key)) << c.name << ": " << key;
    }
    EXPECT_EQ(second.value("http_status", ordered_json()), c.http_status) << c.name;
    EXPECT_EQ(second["alive"], 4) << c.name;
    for (const char* key : {"succeeded", "failed", "rate_requested_ramp", "rate_achieved_ramp"}) {
      EXPECT_FALSE(merged->summary.contains(key)) << c.name << ": " << key;
    }
    EXPECT_EQ(merged->summary["test"], (ordered_json{{"shards", 2}})) << c.name;
  }
}

TEST(MergeCommand, AShardAloneIsRefusedWithExitTwoUnlessPartial) {
  testing::TempDir dir;
  const std::string half = dir.Write("shard-1.jsonl", Dump(FileOf("1/2", {{}})));
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  } cases[] = {
      {{"merge", half},
       2,
       "brennick-cli: run r has 2 shards, but shard 2 is missing: give every "
       "shard, or --partial "
       "to merge what is there\n"},
      {{"merge", "--partial", half}, 0, "\"partial\":true,\"missing_shards\":[2]"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun ran = testing::RunProgram(argv);
    const std::string name = ::testing::PrintToString(c.args);
    EXPECT_EQ(ran.exit_code, c.exit_code) << name << ": " << ran.output;
    EXPECT_NE(ran.output.find(c.output), std::string::npos) << name << ": " << ran.output;
    // A refusal is one line on standard error.
    if (c.exit_code == 2) EXPECT_EQ(ran.output.find('\n'), ran.output.size() - 1) << name;
  }
}

}  // namespace
}  // namespace brennick

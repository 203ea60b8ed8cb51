#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/result_file.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::ordered_json;
using testing::ChildProcess;
using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

constexpr auto kLimit = std::chrono::seconds(60);
const std::string kManifests = std::string(BRENNICK_SOURCE_DIR) + "/deploy/kubernetes/";

void Respond(Peer& peer) {
  peer.ReadUntil("\r\n\r\n");
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello");
}

std::vector<ordered_json> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<ordered_json> lines;
  std::string line;
  for (int n = 0; n < 100000 && std::getline(in, line); ++n) {
    lines.push_back(ordered_json::parse(line));
  }
  return lines;
}

struct Ran {
  int exit_code = -1;
  std::string output;
};

Ran RunProgram(const std::vector<std::string>& argv, const std::string& output_path,
               const std::vector<std::string>& env = {}) {
  ChildProcess process(argv, output_path, env);
  Ran ran;
  ran.exit_code = process.WaitForExit(kLimit).value_or(-1);
  ran.output = testing::ReadFile(output_path);
  return ran;
}

// The shard command of the Job manifest, checked without a schema, with the
// program's path in place of its name; empty when the check cannot run.
std::string ShardCommand(const TempDir& dir) {
  const Ran check =
      RunProgram({"python3", BRENNICK_SOURCE_DIR "/tests/cli/manifest_check.py",
                  kManifests + "brennick-job.yaml", kManifests + "merge/merge-job.yaml"},
                 dir.File("manifest"));
  if (check.exit_code == 77) return {};
  EXPECT_EQ(check.exit_code, 0) << check.output;
  std::string script = check.output;
  while (!script.empty() && script.back() == '\n') script.pop_back();
  const std::string name = "brennick-cli ";
  const auto at = script.find(name);
  EXPECT_NE(at, std::string::npos) << script;
  if (at != std::string::npos) script.replace(at, name.size(), std::string(BRENNICK_CLI) + " ");
  return script;
}

LatencyHistogram ItemHistogram(const ordered_json& summary) {
  return HistogramFromJson(summary["latency_ms"]["item"]["histogram"]);
}

// The Job's pods as local processes against one loopback server, merged as
// the merge Job does: the merged result is the whole of the shards' items.
TEST(ShardRun, TheShardsOfTheManifestMergedAreTheWholeRun) {
  TempDir dir;
  const std::string script = ShardCommand(dir);
  if (script.empty()) {
    if (testing::RunningInCi()) FAIL() << "python3-yaml is required in CI";
    GTEST_SKIP() << "python3-yaml is not installed";
  }
  ScriptedServer server(Respond);
  constexpr int kShards = 3;
  constexpr int kCount = 50;
  std::vector<std::unique_ptr<ChildProcess>> pods;
  pods.reserve(kShards);
  for (int index = 0; index < kShards; ++index) {
    pods.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{"/bin/sh", "-c", script}, dir.File("pod" + std::to_string(index)),
        std::vector<std::string>{"TARGET=" + server.Address(), "URI=/x",
                                 "COUNT=" + std::to_string(kCount), "THREADS=4", "RUN_ID=r42",
                                 "SHARDS=" + std::to_string(kShards), "RESULTS=" + dir.Path(),
                                 "JOB_COMPLETION_INDEX=" + std::to_string(index)}));
  }
  std::vector<std::string> merge{BRENNICK_CLI, "merge"};
  for (int index = 0; index < kShards; ++index) {
    EXPECT_EQ(pods[index]->WaitForExit(kLimit), 0)
        << testing::ReadFile(dir.File("pod" + std::to_string(index)));
    merge.push_back(dir.File("shard-" + std::to_string(index + 1) + ".jsonl"));
  }
  const Ran merged = RunProgram(merge, dir.File("merged.jsonl"));
  ASSERT_EQ(merged.exit_code, 0) << merged.output;

  LatencyHistogram shard_items;
  std::int64_t target = 0;
  for (std::size_t f = 2; f < merge.size(); ++f) {
    const auto lines = Lines(merge[f]);
    ASSERT_FALSE(lines.empty());
    const ordered_json& summary = lines.back();
    EXPECT_EQ(summary["shard"], std::to_string(f - 1) + "/" + std::to_string(kShards));
    // Each shard's seconds add up to its summary.
    std::int64_t finished = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) finished += lines[i]["finished"].get<int>();
    EXPECT_EQ(finished, summary["finished"]);
    target += summary["target"].get<std::int64_t>();
    shard_items.Merge(ItemHistogram(summary));
  }
  EXPECT_EQ(target, kCount);  // the parts add up to the whole count

  const auto lines = Lines(dir.File("merged.jsonl"));
  ASSERT_FALSE(lines.empty());
  const ordered_json& summary = lines.back();
  EXPECT_EQ(summary["type"], "summary");
  EXPECT_EQ(summary["shard"], "merged");
  EXPECT_EQ(summary["run"], "r42");
  EXPECT_EQ(summary["state"], "Done");
  EXPECT_EQ(summary["target"], kCount);
  EXPECT_EQ(summary["finished"], kCount);
  EXPECT_EQ(summary["started"], kCount);
  EXPECT_EQ(summary["bytes"], kCount * 43);
  const LatencyHistogram items = ItemHistogram(summary);
  EXPECT_EQ(items, shard_items);
  EXPECT_EQ(items.Count(), static_cast<std::uint64_t>(kCount));
  EXPECT_EQ(summary["latency_ms"]["item"]["p99"], Millis(items.Percentile(0.99)));
  EXPECT_EQ(summary["latency_ms"]["item"]["count"], kCount);

  // The merged seconds hold the same items, each in one second.
  LatencyHistogram second_items;
  std::int64_t finished = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["type"], "second");
    const int t = lines[i]["t"].get<int>();
    EXPECT_GE(t, i == 0 ? 1 : lines[i - 1]["t"].get<int>() + 1);
    finished += lines[i]["finished"].get<std::int64_t>();
    second_items.Merge(HistogramFromJson(lines[i]["histogram"]));
  }
  EXPECT_EQ(finished, kCount);
  EXPECT_EQ(second_items.ToCompact().buckets, items.ToCompact().buckets);
  EXPECT_TRUE(server.WaitForConnections(kCount));
}

class ResultFiles : public ::testing::Test {
 protected:
  // A finished run of `count` items with its result file.
  std::string RunTo(const std::string& name, const std::vector<std::string>& extra, int count = 4) {
    std::vector<std::string> argv{BRENNICK_CLI, "http", "--host",  server_.Address(),
                                  "--uri",      "/x",   "--count", std::to_string(count),
                                  "--pause",    "0",    "--out",   dir_.File(name)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    const Ran ran = RunProgram(argv, dir_.File(name + ".log"));
    EXPECT_EQ(ran.exit_code, 0) << ran.output;
    return dir_.File(name);
  }
  Ran Merge(const std::vector<std::string>& files) {
    std::vector<std::string> argv{BRENNICK_CLI, "merge"};
    argv.insert(argv.end(), files.begin(), files.end());
    return RunProgram(argv, dir_.File("merge.log"));
  }

  TempDir dir_;
  ScriptedServer server_{Respond};
};

TEST_F(ResultFiles, MergeRefusesFilesOfDifferentRunsAndFilesThatAreNone) {
  const std::string a = RunTo("a", {"--run-id", "one", "--shard", "1/2"});
  const std::string b = RunTo("b", {"--run-id", "two", "--shard", "2/2"});
  const std::string csv = RunTo("c", {"--run-id", "one", "--out-format", "csv"});
  const std::string text = dir_.Write("t", "{\"type\":\"second\"}\n");
  const struct {
    const char* name;
    std::vector<std::string> files;
    std::string message;
  } cases[] = {
      {"different runs", {a, b}, "only the shards of one run can be merged"},
      {"a shard twice", {a, a}, "is given twice"},
      {"a CSV file", {a, csv}, "is not a result file"},
      {"no run or shard", {text}, "is not a result file: line 1"},
      {"a missing file", {dir_.File("none")}, "cannot read"},
  };
  for (const auto& c : cases) {
    const Ran merged = Merge(c.files);
    EXPECT_EQ(merged.exit_code, 2) << c.name << ": " << merged.output;
    EXPECT_NE(merged.output.find(c.message), std::string::npos) << c.name << ": " << merged.output;
  }
}

TEST_F(ResultFiles, CsvHasTheHeaderAndTheSecondsOnly) {
  const std::string csv = RunTo("c", {"--out-format", "csv"}, 6);
  std::istringstream in(testing::ReadFile(csv));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "t,wall,started,finished,alive,items_per_sec,kb_per_sec,errors,p50_ms,p99_ms");
  int finished = 0;
  int rows = 0;
  for (; rows < 1000 && std::getline(in, line); ++rows) {
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 10U) << line;
    finished += std::stoi(cells[3]);
  }
  EXPECT_GT(rows, 0);
  EXPECT_EQ(finished, 6);
}

TEST_F(ResultFiles, ASingleRunIsShardOneOfOneWithARandomRunId) {
  const auto first = Lines(RunTo("a", {}));
  const auto second = Lines(RunTo("b", {}));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.back()["shard"], "1/1");
  const std::string run = first.back()["run"];
  EXPECT_EQ(run.size(), 16U);
  EXPECT_EQ(run.find_first_not_of("0123456789abcdef"), std::string::npos) << run;
  EXPECT_NE(run, second.back()["run"]);
  EXPECT_EQ(first.back()["finished"], 4);
}

TEST_F(ResultFiles, OptionsThatCannotMeanAnythingAndFilesThatCannotBeWritten) {
  const struct {
    std::vector<std::string> extra;
    int exit_code;
    std::string message;
  } cases[] = {
      {{"--shard", "0/3"}, 2, "--shard must be I/N"},
      {{"--shard", "4/3"}, 2, "--shard must be I/N"},
      {{"--shard", "1/x"}, 2, "--shard must be I/N"},
      {{"--shard", "-1/3"}, 2, "--shard must be I/N"},
      {{"--run-id", ""}, 2, "--run-id must not be empty"},
      {{"--out", dir_.File("x"), "--out-format", "xml"}, 2, "--out-format must be jsonl or csv"},
      {{"--out-format", "csv"}, 2, "--out-format needs --out"},
      {{"--out", dir_.File("no/such/folder")}, 4, "cannot write the result file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI,      "http",    "--host",
                                  server_.Address(), "--pause", "0"};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    const Ran ran = RunProgram(argv, dir_.File("log"));
    EXPECT_EQ(ran.exit_code, c.exit_code) << c.message << ": " << ran.output;
    EXPECT_NE(ran.output.find(c.message), std::string::npos) << ran.output;
  }
  // Nothing was started for any of them.
  EXPECT_FALSE(server_.WaitForAccepted(1, std::chrono::milliseconds(0)));
}

TEST_F(ResultFiles, AFullResultFileEndsWithFourAfterTheSummary) {
  const Ran ran = RunProgram({BRENNICK_CLI, "http", "--host", server_.Address(), "--uri", "/x",
                              "--count", "3", "--pause", "0", "--json", "--out", "/dev/full"},
                             dir_.File("log"));
  EXPECT_EQ(ran.exit_code, 4) << ran.output;
  EXPECT_NE(ran.output.find("\"finished\":3"), std::string::npos) << ran.output;
  EXPECT_NE(ran.output.find("'/dev/full' could not be written"), std::string::npos) << ran.output;
}

}  // namespace
}  // namespace brennick

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

constexpr std::chrono::milliseconds kReplyDelay{150};

using Result = testing::ProgramRun;

Result RunCommand(std::vector<std::string> args) {
  args.insert(args.begin(), BRENNICK_CLI);
  return testing::RunProgram(args);
}

// Every reply comes a fixed time after its request, so every item takes at
// least that long; with `every_other_resets`, every second connection is
// reset instead of answered.
ScriptedServer::Script SlowHttp(bool every_other_resets) {
  auto accepted = std::make_shared<std::atomic<int>>(0);
  return [accepted, every_other_resets](Peer& peer) {
    const bool reset = every_other_resets && (accepted->fetch_add(1) % 2 == 1);
    peer.ReadUntil("\r\n\r\n");
    if (reset) {
      peer.Reset();
      return;
    }
    // The delay is what is measured, not a wait for something.
    std::this_thread::sleep_for(kReplyDelay);
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  };
}

std::vector<std::string> HttpArgs(const std::string& host, std::vector<std::string> extra) {
  std::vector<std::string> args = {"http",      host, "--uri",   "/", "--count",   "6",
                                   "--threads", "3",  "--pause", "0", "--timeout", "5000"};
  args.insert(args.begin() + 1, "--host");
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Limits far from what is measured (a reply takes 150 ms; half the items
// fail or none do), so that no case depends on the machine's timing.
TEST(Thresholds, ARunThatBreaksALimitFailsWithThreeAndSaysByHowMuch) {
  struct Case {
    std::vector<std::string> options;
    bool resets;
    int exit_code;
    std::vector<std::string> texts;  // each in the output
    std::string absent;              // not in the output; empty: nothing checked
  };
  const Case cases[] = {
      {{}, false, 0, {"State:          Done\n"}, "Thresholds:"},
      {{"--max-p99", "60000"},
       false,
       0,
       {"Thresholds:\n  max-p99: ", ", limit 60000.000 ms, passed\n", "State:          Done\n"},
       "over by"},
      {{"--max-p99", "20"},
       false,
       3,
       {"Thresholds:\n  max-p99: ", ", limit 20.000 ms, over by ",
        "State:          Failed thresholds\n"},
       ""},
      {{"--max-p50", "20", "--max-p99", "60000"},
       false,
       3,
       {"  max-p50: ", ", limit 20.000 ms, over by ", ", limit 60000.000 ms, passed\n"},
       ""},
      {{"--max-p90", "20.5"}, false, 3, {"  max-p90: ", "limit 20.500 ms, over by "}, ""},
      {{"--max-p99-9", "1"}, false, 3, {"  max-p99-9: ", "limit 1.000 ms, over by "}, ""},
      {{"--max-error-rate", "0"},
       false,
       0,
       {"  max-error-rate: 0.000 %, limit 0.000 %, passed\n"},
       ""},
      {{"--max-error-rate", "10"},
       true,
       3,
       {"  max-error-rate: ", "limit 10.000 %, over by ", "State:          Failed thresholds\n"},
       ""},
      {{"--max-error-rate", "90"},
       true,
       0,
       {"limit 90.000 %, passed\n", "State:          Done\n"},
       ""},
  };
  for (const Case& c : cases) {
    ScriptedServer server(SlowHttp(c.resets));
    const Result result = RunCommand(HttpArgs(server.Address(), c.options));
    const std::string label = c.options.empty() ? "none" : c.options[0];
    EXPECT_EQ(result.exit_code, c.exit_code) << label << "\n" << result.output;
    for (const std::string& text : c.texts) {
      EXPECT_NE(result.output.find(text), std::string::npos) << label << ": " << text << " in\n"
                                                             << result.output;
    }
    if (!c.absent.empty()) {
      EXPECT_EQ(result.output.find(c.absent), std::string::npos) << label << "\n" << result.output;
    }
  }
}

TEST(Thresholds, TheJsonSummaryListsEachThreshold) {
  ScriptedServer server(SlowHttp(false));
  const Result result = RunCommand(
      HttpArgs(server.Address(), {"--json", "--max-p99", "20", "--max-error-rate", "50"}));
  EXPECT_EQ(result.exit_code, 3) << result.output;
  const auto json = nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
  EXPECT_EQ(json["state"], "Failed thresholds");
  ASSERT_EQ(json["thresholds"].size(), 2u) << json.dump();
  const auto& p99 = json["thresholds"][0];
  EXPECT_EQ(p99["name"], "max-p99");
  EXPECT_EQ(p99["limit"], 20.0);
  EXPECT_GE(p99["value"].get<double>(), static_cast<double>(kReplyDelay.count()));
  EXPECT_EQ(p99["passed"], false);
  const auto& errors = json["thresholds"][1];
  EXPECT_EQ(errors,
            (nlohmann::json{
                {"name", "max-error-rate"}, {"limit", 50.0}, {"value", 0.0}, {"passed", true}}));
}

// A run that is not Done keeps its state and exit code; the summary still shows the check.
TEST(Thresholds, ARunThatIsNotDoneKeepsItsState) {
  testing::SmtpReplies replies;
  replies.rcpt = "550 no such user\r\n";
  ScriptedServer server([replies](Peer& peer) { testing::SmtpDialogue(peer, replies); });
  TempDir dir;
  const Result result =
      RunCommand({"smtp", "--server", server.Address(), "--file-a", dir.Write("m.eml", "x"),
                  "--count-a", "2", "--count-b", "0", "--count-c", "0", "--pause", "0", "--threads",
                  "1", "--timeout", "5000", "--max-error-rate", "0"});
  EXPECT_EQ(result.exit_code, 1) << result.output;
  EXPECT_NE(result.output.find("max-error-rate: 100.000 %, limit 0.000 %, over by 100.000 %"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("State:          Failed\n"), std::string::npos) << result.output;
}

TEST(Thresholds, ALimitThatIsNoNumberIsRefused) {
  struct Case {
    std::string option;
    std::string value;
  };
  const Case cases[] = {{"--max-p99", "abc"},   {"--max-p50", "-1"},         {"--max-p90", ""},
                        {"--max-p99-9", "1e3"}, {"--max-error-rate", "nan"}, {"--max-p99", "5ms"}};
  for (const Case& c : cases) {
    const Result result = RunCommand({"http", "--host", "127.0.0.1:1", c.option, c.value});
    EXPECT_EQ(result.exit_code, 2) << c.option << " " << c.value;
    EXPECT_NE(
        result.output.find(c.option + " must be a number of 0 or more, not '" + c.value + "'"),
        std::string::npos)
        << result.output;
  }
}

}  // namespace
}  // namespace brennick

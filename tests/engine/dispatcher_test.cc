#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "components/integer_text.h"
#include "net/unique_fd.h"
#include "net/win_socket_error.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::TempDir;
using testing::TestFront;

// The message bodies the server received, in the order they arrived.
std::vector<std::string> Bodies(const ScriptedServer& server) {
  std::vector<std::string> bodies;
  for (const std::string& wire : server.Transcripts()) {
    const std::size_t start = wire.find("DATA\r\n");
    const std::size_t end = wire.find("\r\n.\r\n");
    if (start != std::string::npos && end != std::string::npos) {
      bodies.push_back(wire.substr(start + 6, end - start - 6));
    }
  }
  return bodies;
}

TEST(Dispatcher, OneThreadRunsThePlanInOrderCThenBThenA) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  EngineRun run;
  SmtpPage page = run.Page(server.Address(), dir.Write("a", "A"), 1);
  page.FileEdit25 = dir.Write("b", "B");
  page.FileCount25 = "2";
  page.FileEdit500 = dir.Write("c", "C");
  page.FileCount500 = "1";
  page.MaxEdit = "1";
  run.Start(page);
  ASSERT_TRUE(server.WaitForConnections(4));
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{"C", "B", "B", "A"}));
  EXPECT_EQ(run.counters().Target, 4);
  EXPECT_EQ(run.counters().Finished, 4);
  EXPECT_EQ(run.counters().Started, 4);
  EXPECT_EQ(run.counters().Active, 0);
}

TEST(Dispatcher, AFailedConnectGivesBackItsOwnPlanPosition) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const std::string folder = dir.Path() + "/msgs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  for (const char* name : {"0", "1", "2"}) {
    std::ofstream(folder + "/" + name) << "file " << name;
  }
  EngineRun run;
  SmtpPage page = run.Page(server.Address(), "unused");
  page.FilesBox = true;
  page.FolderEdit = folder;
  page.MaxEdit = "0";  // the run is stepped by hand below
  run.Start(page);
  ASSERT_EQ(run.counters().Target, 3);

  // As if the items at positions 0 and 1 were out and the first one's connect failed.
  Engine& engine = run.engine();
  EngineTestAccess::Counters(engine).Started = 2;
  engine.ConnectFailed(kWsaEConnRefused, engine.CurrentSlot(0));
  EXPECT_EQ(engine.Counters().Started, 1);
  engine.Configure([](RunParameters& parameters, TSMTPConnection&) { parameters.MaxThreads = 1; });
  engine.StartNextClient(TestKind::kSmtp);
  ASSERT_TRUE(server.WaitForConnections(2));
  ASSERT_TRUE(run.Finish());
  // Position 1 counts as still out; its successor goes on with position 2.
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{"file 0", "file 2"}));
}

TEST(Dispatcher, AFolderRunSendsItsRegularFilesAndEndsBesideAFifo) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const std::string folder = dir.Path() + "/msgs";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/a") << "file a";
  ASSERT_EQ(::mkfifo((folder + "/b").c_str(), 0600), 0);
  std::ofstream(folder + "/c") << "file c";
  EngineRun run(60000);
  SmtpPage page = run.Page(server.Address(), "unused");
  page.FilesBox = true;
  page.FolderEdit = folder;
  page.MaxEdit = "1";
  run.Start(page);
  const bool ended = run.Finish(std::chrono::seconds(20));
  // A client stuck in an open of the FIFO would keep the engine from ending.
  const UniqueFd writer(::open((folder + "/b").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(ended);
  EXPECT_EQ(run.counters().Target, 2);
  EXPECT_EQ(run.counters().Finished, 2);
  // The client may be gone before the server has read to the end.
  ASSERT_TRUE(server.WaitForConnections(2));
  EXPECT_EQ(Bodies(server), (std::vector<std::string>{"file a", "file c"}));
}

TEST(Dispatcher, RefusedConnectsEndAtTheLimitOfFailuresInARow) {
  testing::RefusingPort refusing;
  TempDir dir;
  EngineOptions options = EngineRun::Options(2000);
  options.connect_failure_limit = 25;
  EngineRun run(options);
  // One item and room for two: a refused client, still counted while it
  // starts its successor, always has room for it (two chains side by side
  // could both find the limit taken and end before the failure limit).
  SmtpPage page = run.Page(refusing.Address(), dir.Write("m", "x"), 1);
  page.MaxEdit = "2";
  run.Start(page);
  // Each refused client starts its successor: only the limit ends the chain.
  ASSERT_TRUE(run.Finish(std::chrono::seconds(20)));
  Engine& engine = run.engine();
  EXPECT_TRUE(engine.ConnectFailureLimitReached());
  EXPECT_EQ(engine.ConnectFailuresInARow(), 25);
  EXPECT_EQ(engine.RefusedConnects(), engine.ConnectFailuresInARow());
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(engine.StartNextClient(TestKind::kSmtp), StartResult::kStopping);
  engine.ResetCounters();
  EXPECT_FALSE(engine.ConnectFailureLimitReached());
  EXPECT_EQ(engine.RefusedConnects(), 0);
  EXPECT_EQ(engine.ConnectFailuresInARow(), 0);
}

TEST(Dispatcher, AFinishedItemEndsTheFailuresInARow) {
  EngineOptions options = EngineRun::Options(2000);
  options.connect_failure_limit = 3;
  EngineRun run(options);
  Engine& engine = run.engine();
  const PlanSlot slot = engine.CurrentSlot(-1);
  engine.ConnectFailed(kWsaEConnRefused, slot);
  engine.ConnectFailed(kWsaEConnRefused, slot);
  engine.CountFinished(slot);
  EXPECT_EQ(engine.ConnectFailuresInARow(), 0);
  engine.ConnectFailed(kWsaETimedOut, slot);
  engine.ConnectFailed(kWsaEConnRefused, slot);
  EXPECT_FALSE(engine.ConnectFailureLimitReached());
  engine.RearmSettled();
  engine.ConnectFailed(kWsaEHostUnreach, slot);
  // The third in a row: the limit, and a front end woken at once.
  EXPECT_TRUE(engine.ConnectFailureLimitReached());
  EXPECT_TRUE(engine.Settled().Raised());
  EXPECT_EQ(engine.RefusedConnects(), 3);
  // Reached stays reached for the run, whatever finishes later.
  engine.CountFinished(slot);
  EXPECT_TRUE(engine.ConnectFailureLimitReached());
  EXPECT_EQ(engine.ConnectFailuresInARow(), 0);
}

TEST(Dispatcher, ThePauseAfterEachStartIsTakenOnTheEnginesClock) {
  // A server that never greets: no item ends while the fill-up pauses.
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
  TempDir dir;
  auto clock = std::make_shared<testing::FakeClock>();
  EngineOptions options = EngineRun::Options(30000);
  options.clock = clock;
  // Held in real time: on a loop, a client's time-out would move the fake clock too.
  options.execution = ClientExecution::kThreads;
  EngineRun run(options);
  SmtpPage page = run.Page(server.Address(), dir.Write("m", "x"), 3);
  page.MaxEdit = "3";
  page.SleepInterval = "2000000000";  // some 23 days each, on the fake clock
  const auto before = clock->Now();
  run.Start(page);
  EXPECT_EQ(run.counters().Started, 3);
  EXPECT_EQ(clock->Now() - before, std::chrono::milliseconds(3LL * 2000000000));
  run.engine().Stop();
  EXPECT_TRUE(run.Finish());
}

// The rounds of infinite mode add up for the command line; the window's
// counters and statistics start again with each round.
TEST(Dispatcher, RoundsAddUpOnlyWhenAskedTo) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const std::string file = dir.Write("m", "x");
  for (const bool keep : {false, true}) {
    EngineOptions options = EngineRun::Options(5000);
    options.keep_round_totals = keep;
    EngineRun run(options);
    for (int round = 0; round < 3; ++round) {
      run.Start(run.Page(server.Address(), file, 2));
      ASSERT_TRUE(run.Finish());
    }
    const RunTotals totals = run.engine().Totals();
    const std::int64_t rounds = keep ? 3 : 1;
    EXPECT_EQ(totals.finished, 2 * rounds) << keep;
    EXPECT_EQ(totals.started, 2 * rounds) << keep;
    EXPECT_EQ(totals.target, 2 * rounds) << keep;
    EXPECT_EQ(totals.failed, 0) << keep;
    EXPECT_EQ(run.engine().Statistics().items.Count(), static_cast<std::uint64_t>(2 * rounds))
        << keep;
    EXPECT_EQ(run.counters().Finished, 2) << keep;
  }
}

// The clients alive over a stretch: its peak, and their sum over time.
TEST(Dispatcher, TheAliveSampleHasThePeakAndTheSumOverTime) {
  ScriptedServer holding([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
  auto clock = std::make_shared<testing::FakeClock>();
  EngineOptions options = EngineRun::Options(30000);
  options.clock = clock;
  // Held in real time: on a loop, the fake clock would skip to their time-outs.
  options.execution = ClientExecution::kThreads;
  EngineRun run(options);
  run.StartHttp(holding.Address(), "/", 3, 3);
  ASSERT_TRUE(holding.WaitForAccepted(3));
  run.engine().TakeAliveSample(clock->Now());
  clock->Advance(std::chrono::seconds(2));
  const AliveSample held = run.engine().TakeAliveSample(clock->Now());
  EXPECT_EQ(held.peak, 3);
  EXPECT_EQ(held.area_ns, 3 * 2e9L);
  run.engine().Stop();
  ASSERT_TRUE(run.Finish());
  clock->Advance(std::chrono::seconds(1));
  const AliveSample after = run.engine().TakeAliveSample(clock->Now());
  EXPECT_EQ(after.peak, 3);  // those alive when the stretch began
  EXPECT_EQ(after.area_ns, 0);
}

TEST(Dispatcher, NoThreadLimitStartsNothing) {
  EngineRun run;
  for (const char* limit : {"0", "-3"}) {
    SmtpPage page = run.Page("127.0.0.1:1", "m.eml", 5);
    page.MaxEdit = limit;
    run.Start(page);
    EXPECT_TRUE(run.Finish());
    EXPECT_EQ(run.counters().Started, 0) << limit;
    EXPECT_EQ(run.counters().Target, 5) << limit;
  }
}

TEST(SmtpStart, ABadNumberStopsTheStartAtItsStep) {
  const FixedLiveValues live;
  Engine engine(live);
  TestFront front(engine);
  SmtpPage page;
  page.MultiCPU = true;
  page.SMTPServer = "127.0.0.1:1";
  page.FileCount1 = page.FileCount25 = page.FileCount500 = "0";

  auto start_fails_with = [&](const std::string& message) {
    try {
      SendAllButtonClick(engine, front, page);
      ADD_FAILURE() << "no failure for " << message;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.what(), message);
    }
  };

  EngineTestAccess::Counters(engine).Target = 9;
  EngineTestAccess::Counters(engine).Finished = 7;
  page.MaxEdit = "";
  start_fails_with("'' is not a valid integer value");
  EXPECT_EQ(front.state, "Running...");
  EXPECT_EQ(engine.Counters().Finished, 7);  // before the reset

  page.MaxEdit = "4";
  page.FileCount25 = "1-2";
  start_fails_with("'1-2' is not a valid integer value");
  EXPECT_EQ(engine.Counters().Finished, 0);  // after the reset
  EXPECT_EQ(engine.Counters().Target, 9);    // before the target

  page.FileCount25 = "0";
  page.SleepInterval = "-";
  start_fails_with("'-' is not a valid integer value");
  EXPECT_EQ(engine.Counters().Target, 0);
  EXPECT_EQ(engine.Counters().Started, 0);
}

TEST(SmtpStart, ShiftCtrlAltSwitchesInfiniteModeOnForGood) {
  const FixedLiveValues live;
  Engine engine(live);
  TestFront front(engine);
  SmtpPage page;
  page.MultiCPU = true;
  page.FileCount1 = page.FileCount25 = page.FileCount500 = "0";
  page.ShiftCtrlAlt = true;
  SendAllButtonClick(engine, front, page);
  EXPECT_EQ(front.state, "Running... Infinite");
  page.ShiftCtrlAlt = false;
  SendAllButtonClick(engine, front, page);
  EXPECT_EQ(front.state, "Running... Infinite");
  EXPECT_TRUE(engine.InfiniteMode());
}

TEST(Dispatcher, AClientThatKeepsItsConnectionTakesTheNextItemsInItsOwnSlot) {
  TempDir dir;
  const std::string file = dir.Path() + "/a.dat";
  std::ofstream(file) << "a";
  EngineRun run;
  SmtpPage page = run.Page("127.0.0.1:1", file, 3);
  page.MaxEdit = "0";  // the one client is played by hand below
  run.Start(page);
  Engine& engine = run.engine();
  ASSERT_EQ(engine.Counters().Target, 3);
  EngineTestAccess::Counters(engine).Started = 1;
  EngineTestAccess::Counters(engine).Active = 1;

  for (std::int32_t position : {1, 2}) {
    const std::optional<ContinuedItem> next =
        engine.FinishAndContinue(TestKind::kSmtp, engine.CurrentSlot(0));
    ASSERT_TRUE(next.has_value()) << position;
    EXPECT_EQ(next->Slot.position, position);
    EXPECT_EQ(next->Item, file);
    EXPECT_EQ(engine.Counters().Started, position + 1);
    EXPECT_EQ(engine.Counters().Finished, position);
    EXPECT_EQ(engine.Counters().Active, 1);
  }
  EXPECT_FALSE(engine.FinishAndContinue(TestKind::kSmtp, engine.CurrentSlot(0)).has_value());
  EXPECT_EQ(engine.Counters().Finished, 3);
  EXPECT_EQ(engine.Counters().Active, 0);
  EXPECT_TRUE(engine.Settled().Raised());
}

TEST(Dispatcher, AStoppedRunGivesAKeptConnectionNoNextItem) {
  EngineRun run;
  SmtpPage page = run.Page("127.0.0.1:1", "unused", 5);
  page.MaxEdit = "0";
  run.Start(page);
  Engine& engine = run.engine();
  EngineTestAccess::Counters(engine).Started = 1;
  EngineTestAccess::Counters(engine).Active = 1;
  engine.Stop();
  EXPECT_FALSE(engine
                   .FinishAndContinue(TestKind::kSmtp, engine.CurrentSlot(0),
                                      FinishedItem{.received_bytes = 10})
                   .has_value());
  EXPECT_EQ(engine.Counters().Finished, 1);
  EXPECT_EQ(engine.Counters().Active, 0);
  EXPECT_EQ(engine.Counters().Bytes, 10);
}

}  // namespace
}  // namespace brennick

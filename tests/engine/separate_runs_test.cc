#include <cerrno>
#include <chrono>
#include <functional>
#include <iterator>
#include <tuple>
#include <utility>

#include <gtest/gtest.h>

#include "net/win_socket_error.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Gate;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::TempDir;
using testing::TestFront;

auto Counted(const CounterValues& v) {
  return std::make_tuple(v.Target, v.Finished, v.Started, v.SocketFailures, v.Bytes, v.Active,
                         v.HttpErrors, v.Failed);
}

auto Reported(Engine& engine) {
  const RunTotals t = engine.Totals();
  return std::make_tuple(t.dispatch_failures, t.refused_connects, engine.FailureCodes(),
                         engine.MessageFileFailures(), engine.ConnectFailuresInARow(),
                         engine.Statistics().items.Count());
}

// What a client of the run before reports, once a new start has begun
// another run: it counts nowhere in the new one and starts nothing there.
TEST(SeparateRuns, AnEarlierRunsClientCountsNowhereInTheNextRun) {
  struct Case {
    const char* name;
    std::function<void(Engine&, const PlanSlot&)> report;
  };
  const Case cases[] = {
      {"finished", [](Engine& e, const PlanSlot& s) { e.CountFinished(s, {.received_bytes = 9}); }},
      {"finished, going on with the next item on its connection",
       [](Engine& e, const PlanSlot& s) {
         EXPECT_FALSE(e.FinishAndContinue(TestKind::kSmtp, s).has_value());
       }},
      {"ended without a count", [](Engine& e, const PlanSlot& s) { e.CountAbandoned(s); }},
      {"connect refused",
       [](Engine& e, const PlanSlot& s) { e.ConnectFailed(kWsaEConnRefused, s); }},
      {"connect timed out",
       [](Engine& e, const PlanSlot& s) { e.ConnectFailed(kWsaETimedOut, s); }},
      {"bytes written", [](Engine& e, const PlanSlot& s) { e.AddBytes(100, s); }},
      {"not dispatched",
       [](Engine& e, const PlanSlot& s) { e.DispatchFailed(TestKind::kSmtp, s, true); }},
      {"message file not opened",
       [](Engine& e, const PlanSlot& s) { e.MessageFileFailed("m.eml", ENOENT, s); }},
      {"asks for its successor",
       [](Engine& e, const PlanSlot& s) {
         EXPECT_NE(e.StartSuccessor(TestKind::kSmtp, s), StartResult::kStarted);
       }},
  };
  for (const Case& c : cases) {
    testing::RefusingPort refusing;
    EngineOptions options = EngineRun::Options(2000);
    // A client started by mistake is refused, and so are its successors, up to this.
    options.connect_failure_limit = 3;
    EngineRun run(options);
    TempDir dir;
    SmtpPage page = run.Page(refusing.Address(), dir.Write("m", "x"), 4);
    page.MaxEdit = "0";  // the clients are played by hand below
    run.Start(page);
    Engine& engine = run.engine();
    const PlanSlot earlier = engine.CurrentSlot(0);
    run.Start(page);
    // One client of the new run is out, with room for another.
    EngineTestAccess::Counters(engine).Started = 1;
    EngineTestAccess::Counters(engine).Active = 1;
    engine.Configure(
        [](RunParameters& parameters, TSMTPConnection&) { parameters.MaxThreads = 2; });
    const auto counted = Counted(engine.Counters());
    const auto reported = Reported(engine);

    c.report(engine, earlier);
    EXPECT_TRUE(run.Finish()) << c.name;
    EXPECT_EQ(Counted(engine.Counters()), counted) << c.name;
    EXPECT_EQ(Reported(engine), reported) << c.name;
  }
}

// A run whose clients wait at a server, then a new start at another server
// before they end: the new run's figures are its own clients' alone.
TEST(SeparateRuns, ARestartMidRunEndsWithTheNewRunsCountAlone) {
  struct Case {
    const char* name;
    bool http_first;
    int first_count;
    int first_threads;
    int second_count;
    int second_threads;
  };
  const Case cases[] = {
      // The earlier run's items end as the new run waits for its own.
      {"an HTTP run held, then an SMTP start", true, 5, 5, 3, 3},
      {"an SMTP run started again mid-run", false, 100, 10, 100, 10},
  };
  for (const Case& c : cases) {
    Gate first_gate;
    Gate second_gate;
    ScriptedServer first([&](Peer& peer) {
      if (c.http_first) {
        peer.ReadUntil("\r\n\r\n");
        first_gate.Wait();
        peer.Close();  // no response: the item ends cut short
        return;
      }
      first_gate.Wait();
      SmtpDialogue(peer);
    });
    ScriptedServer second([&](Peer& peer) {
      second_gate.Wait();
      SmtpDialogue(peer);
    });
    TempDir dir;
    const std::string file = dir.Write("m", "message");
    EngineRun run(30000);
    if (c.http_first) {
      run.StartHttp(first.Address(), "/", c.first_count, c.first_threads);
    } else {
      SmtpPage page = run.Page(first.Address(), file, c.first_count);
      page.MaxEdit = std::to_string(c.first_threads);
      run.Start(page);
    }
    ASSERT_TRUE(first.WaitForAccepted(c.first_threads)) << c.name;

    SmtpPage page = run.Page(second.Address(), file, c.second_count);
    page.MaxEdit = std::to_string(c.second_threads);
    run.Start(page);
    ASSERT_TRUE(second.WaitForAccepted(c.second_threads)) << c.name;
    // The earlier clients end while the new run still has items to go.
    first_gate.Open();
    ASSERT_TRUE(first.WaitForConnections(c.first_threads)) << c.name;
    second_gate.Open();
    ASSERT_TRUE(run.Finish()) << c.name;

    const CounterValues v = run.counters();
    EXPECT_EQ(v.Target, c.second_count) << c.name;
    EXPECT_EQ(v.Finished, c.second_count) << c.name;
    EXPECT_EQ(v.Started, c.second_count) << c.name;
    EXPECT_EQ(v.Active, 0) << c.name;
    EXPECT_EQ(v.Failed, 0) << c.name;
    EXPECT_EQ(v.SocketFailures, 0) << c.name;
    // The earlier clients started no successor, in either run.
    EXPECT_FALSE(first.WaitForAccepted(c.first_threads + 1, std::chrono::milliseconds(0)))
        << c.name;
    ASSERT_TRUE(second.WaitForConnections(c.second_count)) << c.name;
    EXPECT_FALSE(second.WaitForAccepted(c.second_count + 1, std::chrono::milliseconds(0)))
        << c.name;
    std::int64_t sent = 0;
    for (const std::string& wire : second.Transcripts()) sent += std::ssize(wire);
    EXPECT_EQ(v.Bytes, sent) << c.name;
    EXPECT_EQ(run.engine().Statistics().items.Count(), static_cast<std::uint64_t>(c.second_count))
        << c.name;
  }
}

// The window lets its events through between two starts of a fill-up: a
// start made there begins a new run, and the earlier fill-up starts nothing
// more, of its kind or the new one's.
TEST(SeparateRuns, AStartDuringAFillUpEndsThatFillUp) {
  class NestingFront : public TestFront {
   public:
    using TestFront::TestFront;
    void PumpMessages() override {
      if (start_) std::exchange(start_, nullptr)();
    }
    std::function<void()> start_;
  };
  Gate gate;
  ScriptedServer mail([&](Peer& peer) {
    gate.Wait();
    SmtpDialogue(peer);
  });
  ScriptedServer web([](Peer& peer) {
    if (!peer.ReadUntil("\r\n\r\n")) return;
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  EngineRun run(30000);
  NestingFront front(run.engine());
  front.start_ = [&] { run.StartHttp(web.Address(), "/", 3, 10); };
  SmtpPage page = run.Page(mail.Address(), dir.Write("m", "x"), 5);
  page.MaxEdit = "5";
  SendAllButtonClick(run.engine(), front, page);
  ASSERT_TRUE(web.WaitForConnections(3));
  gate.Open();
  ASSERT_TRUE(run.Finish());

  EXPECT_FALSE(mail.WaitForAccepted(2, std::chrono::milliseconds(0)));
  EXPECT_FALSE(web.WaitForAccepted(4, std::chrono::milliseconds(0)));
  const CounterValues v = run.counters();
  EXPECT_EQ(v.Target, 3);
  EXPECT_EQ(v.Finished, 3);
  EXPECT_EQ(v.Started, 3);
  EXPECT_EQ(v.Active, 0);
}

}  // namespace
}  // namespace brennick

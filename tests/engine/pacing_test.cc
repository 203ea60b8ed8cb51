#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plan/rate_schedule.h"
#include "protocols/standard_protocols.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::EngineRun;
using testing::FakeClock;
using testing::Peer;
using testing::ScriptedServer;
using testing::TestFront;
using Duration = Clock::TimePoint::duration;

void Respond(Peer& peer) {
  peer.ReadUntil("\r\n\r\n");
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  peer.ReadToClose();
}

std::int64_t Ms(Duration d) { return std::chrono::duration_cast<milliseconds>(d).count(); }

TEST(RateSchedule, DueTimesComeFromTheItemNumberAlone) {
  struct Case {
    double rate;
    milliseconds ramp;
    std::int64_t item;
    std::int64_t due_ms;
  };
  const std::vector<Case> cases = {
      {10, milliseconds(0), 0, 0},     {10, milliseconds(0), 1, 100},
      {10, milliseconds(0), 25, 2500}, {2000, milliseconds(0), 3999, 1999},
      {10, seconds(2), 0, 0},          {10, seconds(2), 1, 632},
      {10, seconds(2), 9, 1897},       {10, seconds(2), 10, 2000},
      {10, seconds(2), 20, 3000},      {0.5, milliseconds(0), 3, 6000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ms(RateSchedule(c.rate, c.ramp).DueAfter(c.item)), c.due_ms)
        << c.rate << "/s ramp " << c.ramp.count() << " item " << c.item;
  }
}

TEST(RateSchedule, ItemsDueWithinATime) {
  struct Case {
    double rate;
    milliseconds ramp;
    milliseconds within;
    std::int64_t items;
  };
  const std::vector<Case> cases = {
      {10, milliseconds(0), seconds(1), 10},     {2000, milliseconds(0), seconds(2), 4000},
      {10, seconds(2), seconds(4), 30},          {10, seconds(2), seconds(2), 10},
      {10, milliseconds(0), milliseconds(0), 0}, {3, milliseconds(0), milliseconds(500), 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RateSchedule(c.rate, c.ramp).ItemsBefore(c.within), c.items)
        << c.rate << "/s ramp " << c.ramp.count() << " within " << c.within.count();
  }
}

// A front that notes the engine's time of every start.
class StartTimes : public TestFront {
 public:
  StartTimes(Engine& engine, const Clock& clock)
      : TestFront(engine), engine_(engine), clock_(clock) {}
  void MarkRunStart() override { start_ = clock_.Now(); }
  void PumpMessages() override {
    const std::int32_t started = engine_.Counters().Started;
    for (std::int32_t i = seen_; i < started; ++i) times.push_back(Ms(clock_.Now() - start_));
    seen_ = std::max(seen_, started);
  }
  std::vector<std::int64_t> times;

 private:
  Engine& engine_;
  const Clock& clock_;
  Clock::TimePoint start_{};
  std::int32_t seen_ = 0;
};

struct PacedRun {
  explicit PacedRun(EngineOptions options, std::int32_t timeout_ms = 2000) {
    clock = std::make_shared<FakeClock>();
    options.clock = clock;
    // Clients wait on real servers in real time: on a loop, the fake clock
    // would skip to a time-out before an answer came.
    options.execution = ClientExecution::kThreads;
    options.client_timeout_ms = timeout_ms;
    options.protocols = StandardProtocols();
    engine = std::make_unique<Engine>(live, options);
    front = std::make_unique<StartTimes>(*engine, *clock);
  }
  // The open loop pays no heed to the pause.
  void Start(const std::string& host, int count, int threads, int pause_ms = 50) {
    live.host = host;
    live.url = "/";
    HttpPage page;
    page.MaxConn = std::to_string(threads);
    page.CountEdit = std::to_string(count);
    page.HSleepInterval = std::to_string(pause_ms);
    StartHTTPTestClick(*engine, *front, page);
  }
  std::shared_ptr<FakeClock> clock;
  FixedLiveValues live;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<StartTimes> front;
};

EngineOptions Paced(double rate, milliseconds duration, milliseconds ramp = milliseconds(0),
                    milliseconds warmup = milliseconds(0)) {
  EngineOptions options;
  options.rate = rate;
  options.duration = duration;
  options.ramp = ramp;
  options.warmup = warmup;
  return options;
}

TEST(Pacing, ADurationEndsTheStartsAndEveryItemStartsWhenDue) {
  ScriptedServer server(Respond);
  PacedRun run(Paced(10, seconds(1)));
  run.Start(server.Address(), 1000, 100);
  ASSERT_TRUE(run.engine->WaitForClients(seconds(20)));
  EXPECT_EQ(run.front->times,
            (std::vector<std::int64_t>{0, 100, 200, 300, 400, 500, 600, 700, 800, 900}));
  EXPECT_EQ(run.engine->Counters().Finished, 10);
  EXPECT_TRUE(run.engine->StartWindowClosed());
  EXPECT_EQ(run.engine->Statistics().late.Count(), 0U);
}

TEST(Pacing, TheRateRisesOverTheRamp) {
  ScriptedServer server(Respond);
  PacedRun run(Paced(10, seconds(4), seconds(2)));
  run.Start(server.Address(), 1000, 100);
  ASSERT_TRUE(run.engine->WaitForClients(seconds(20)));
  ASSERT_EQ(run.front->times.size(), 30U);
  const RateSchedule schedule(10, seconds(2));
  for (std::size_t k = 0; k < run.front->times.size(); ++k) {
    EXPECT_EQ(run.front->times[k], Ms(schedule.DueAfter(static_cast<std::int64_t>(k)))) << k;
  }
  // The rate held is the steady part's, the ramp's beside it: over the
  // whole run it would be 29 starts in 3.9 s.
  const PacingFigures pacing = run.engine->Pacing();
  EXPECT_NEAR(pacing.achieved_rate, 10.0, 1e-6);
  EXPECT_TRUE(pacing.ramped);
  EXPECT_DOUBLE_EQ(pacing.ramp_requested_rate, 5.0);
  EXPECT_DOUBLE_EQ(pacing.ramp_achieved_rate, 5.0);
}

TEST(Pacing, TheClosedLoopsThreadLimitRisesOverTheRamp) {
  // Each item is held until the client's time-out, so only the ramp starts
  // more. The time-out is real time: long enough that no item ends, and no
  // successor takes a slot, before a slow machine's ramp is through.
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(seconds(10)); });
  EngineOptions options;
  options.ramp = seconds(2);
  PacedRun run(options, 3000);
  run.Start(server.Address(), 4, 4, 0);
  EXPECT_EQ(run.front->times, (std::vector<std::int64_t>{0, 500, 1000, 1500}));
  ASSERT_TRUE(run.engine->WaitForClients(seconds(20)));
}

TEST(Pacing, ItemsOfTheWarmUpStayOutOfTheStatistics) {
  ScriptedServer server(Respond);
  PacedRun run(Paced(10, seconds(1), milliseconds(0), milliseconds(500)));
  run.Start(server.Address(), 1000, 100);
  ASSERT_TRUE(run.engine->WaitForClients(seconds(20)));
  EXPECT_EQ(run.engine->Counters().Finished, 10);
  EXPECT_EQ(run.engine->Statistics().items.Count(), 5U);
  EXPECT_EQ(run.engine->Statistics().Count(OutcomeKind::kFinished), 5U);
}

// On the real clock every item of the count starts and finishes, late or
// not. How close a machine comes to the rate is a timing, measured by
// bench/run's rate case; the schedule itself is tested on the fake clock.
TEST(Pacing, OnTheRealClockEveryItemOfTheCountStarts) {
  ScriptedServer server(Respond);
  EngineOptions options;
  options.rate = 1000;
  EngineRun run(options);
  run.StartHttp(server.Address(), "/", 500, 50);
  ASSERT_TRUE(run.Finish());
  const PacingFigures pacing = run.engine().Pacing();
  EXPECT_EQ(pacing.started, 500);
  EXPECT_GT(pacing.achieved_rate, 0);
  EXPECT_EQ(pacing.requested_rate, 1000);
  EXPECT_EQ(run.counters().Finished, 500);
}

// A front that stops the run once `after` items have started.
class StoppingFront : public TestFront {
 public:
  StoppingFront(Engine& engine, std::int32_t after)
      : TestFront(engine), engine_(engine), after_(after) {}
  void PumpMessages() override {
    if (after_ > 0 && engine_.Counters().Started >= after_) engine_.Stop();
  }

 private:
  Engine& engine_;
  const std::int32_t after_;
};

// A paced run on the event loops ends with its pacer, however the pacer
// waits: for a due time when stopped, for a plan position while every
// connect is refused, for a slot while slow items hold every one.
TEST(Pacing, APacedRunOnTheLoopsEndsWhateverItsPacerWaitsFor) {
  ScriptedServer slow([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.ReadUntil("never sent", nullptr, milliseconds(300));
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    peer.ReadToClose();
  });
  testing::RefusingPort refusing;
  struct Case {
    const char* what;
    std::string host;
    double rate;
    std::int32_t stop_after;
    std::int32_t failure_limit;
  };
  const std::vector<Case> cases = {
      {"stopped between due times", slow.Address(), 0.001, 1, 0},
      {"every connect refused", refusing.Address(), 1000, 0, 50},
      {"every slot held", slow.Address(), 1000, 12, 0},
  };
  for (const Case& c : cases) {
    FixedLiveValues live;
    live.host = c.host;
    live.url = "/";
    EngineOptions options = EngineRun::Options(2000);
    options.rate = c.rate;
    options.connect_failure_limit = c.failure_limit;
    Engine engine(live, options);
    ASSERT_TRUE(engine.OnLoops());
    StoppingFront front(engine, c.stop_after);
    HttpPage page;
    page.MaxConn = "4";
    page.CountEdit = "100000";
    page.HSleepInterval = "0";
    // Returns once the pacer has ended; a pacer that missed its wake-up
    // would hold it long past the test's time-out.
    StartHTTPTestClick(engine, front, page);
    EXPECT_TRUE(engine.Stopping() || engine.ConnectFailureLimitReached()) << c.what;
    EXPECT_LT(engine.Counters().Started, 1000) << c.what;
    EXPECT_TRUE(engine.WaitForClients(seconds(10))) << c.what;
  }
}

// The infinite mode starts the next run as soon as the last one's start
// returns: by then its pacer must be gone, or two would pace the new run.
TEST(Pacing, APacedRunsStartReturnsOnceItsPacerHasLeft) {
  ScriptedServer server(Respond);
  EngineOptions options;
  options.rate = 1000;
  EngineRun run(options);
  for (int round = 0; round < 5; ++round) {
    run.StartHttp(server.Address(), "/", 20, 4);
    EXPECT_EQ(EngineTestAccess::Pacers(run.engine()), 0) << round;
    ASSERT_TRUE(run.Finish());
    EXPECT_EQ(run.counters().Finished, 20) << round;
  }
}

// A server that, from its `from`-th connection on, answers nothing for a
// second; connections before and after are answered at once.
class StallingServer {
 public:
  explicit StallingServer(std::size_t from)
      : server_([this, from](Peer& peer) {
          peer.ReadUntil("\r\n\r\n");
          const auto now = std::chrono::steady_clock::now();
          if (count_.fetch_add(1) == from)
            stall_end_ = (now + seconds(1)).time_since_epoch().count();
          const auto end = std::chrono::steady_clock::time_point(
              std::chrono::steady_clock::duration(stall_end_.load()));
          // The stall is the server saying nothing: a read that waits it out.
          if (now < end)
            peer.ReadUntil("never sent", nullptr,
                           std::chrono::duration_cast<milliseconds>(end - now));
          peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
          peer.ReadToClose();
        }) {}
  std::string Address() const { return server_.Address(); }

 private:
  std::atomic<std::size_t> count_{0};
  std::atomic<std::int64_t> stall_end_{0};
  ScriptedServer server_;
};

TEST(Pacing, TheCorrectedLatencyShowsAStallTheClosedLoopHides) {
  constexpr int kItems = 1000;
  constexpr int kThreads = 5;
  StatisticsSnapshot open;
  {
    StallingServer server(200);
    EngineOptions options;
    options.rate = 500;
    EngineRun run(options);
    run.StartHttp(server.Address(), "/", kItems, kThreads);
    ASSERT_TRUE(run.Finish());
    open = run.engine().Statistics();
  }
  StatisticsSnapshot closed;
  {
    StallingServer server(200);
    EngineRun run;
    run.StartHttp(server.Address(), "/", kItems, kThreads);
    ASSERT_TRUE(run.Finish());
    closed = run.engine().Statistics();
  }
  ASSERT_EQ(open.items.Count(), static_cast<std::uint64_t>(kItems));
  ASSERT_EQ(closed.items.Count(), static_cast<std::uint64_t>(kItems));
  // Both met the stall; only the open loop's items due during it count it.
  EXPECT_GE(closed.items.Max(), 500000);
  EXPECT_GT(open.late.Count(), 0U);
  EXPECT_EQ(closed.late.Count(), 0U);
  EXPECT_GT(open.items.Percentile(0.99), 4 * closed.items.Percentile(0.99));
  EXPECT_GE(open.items.Percentile(0.99), 500000);
}

}  // namespace
}  // namespace brennick

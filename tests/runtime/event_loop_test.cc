#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_loop.h"
#include "runtime/fiber_task.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"
#include "tls/socket_transport_factory.h"
#include "window/form_start.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::FakeClock;
using testing::Peer;
using testing::ScriptedServer;
using testing::TestFront;

const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Real connections, and the waiter each was opened with: which loop ran it.
class WaiterRecorder final : public TransportFactory {
 public:
  void Connect(const Engine& engine, std::int32_t timeout_ms) {
    inner_ = std::make_unique<SocketTransportFactory>(
        SocketSettings{timeout_ms, &engine.Cancel(), false, {}, 5000, nullptr, nullptr, nullptr}, nullptr);
  }
  ConnectResult Open(const TransportTarget& target) override {
    {
      std::lock_guard lock(lock_);
      waiters_.push_back(target.Waiter);
    }
    return inner_->Open(target);
  }
  std::vector<SocketWaiter*> Waiters() {
    std::lock_guard lock(lock_);
    return waiters_;
  }

 private:
  std::unique_ptr<SocketTransportFactory> inner_;
  std::mutex lock_;
  std::vector<SocketWaiter*> waiters_;
};

struct LoopRun {
  explicit LoopRun(std::int32_t loops, std::int32_t timeout_ms = 10000) {
    EngineOptions options = EngineRun::Options(timeout_ms);
    options.loops = loops;
    options.use_tls = false;
    options.transport_factory = recorder;
    run = std::make_unique<EngineRun>(options);
    recorder->Connect(run->engine(), timeout_ms);
  }
  void StartHttp(const std::string& host, int count, int threads, int pause_ms = 0) {
    run->live().host = host;
    run->live().url = "/";
    HttpPage page;
    page.MaxConn = std::to_string(threads);
    page.CountEdit = std::to_string(count);
    page.HSleepInterval = std::to_string(pause_ms);
    TestFront front(run->engine());
    StartHTTPTestClick(run->engine(), front, page);
  }
  std::shared_ptr<WaiterRecorder> recorder = std::make_shared<WaiterRecorder>();
  std::unique_ptr<EngineRun> run;
};

// The requests a server has had, each held until `together` have come in
// (for at most ten seconds, so that a broken run fails rather than hangs).
class Gathering {
 public:
  explicit Gathering(int together) : together_(together) {}
  void ArriveAndWait() {
    std::unique_lock hold(lock_);
    count_ += 1;
    arrived_.notify_all();
    arrived_.wait_for(hold, std::chrono::seconds(10), [&] { return count_ >= together_; });
  }
  int Count() const {
    std::lock_guard hold(lock_);
    return count_;
  }

 private:
  const int together_;
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  int count_ = 0;
};

// Answers each request once the gathering is complete, so that that many
// clients are alive at once.
ScriptedServer::Script AnswerTogether(Gathering& gathering) {
  return [&gathering](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    gathering.ArriveAndWait();
    peer.Send(kResponse);
    peer.Close();
  };
}

// Answers every connection at once but the `silent`-th (from 0), which
// never hears back.
ScriptedServer::Script SilentAt(std::atomic<int>& accepted, int silent) {
  return [&accepted, silent](Peer& peer) {
    if (accepted.fetch_add(1) == silent) {
      peer.ReadToClose(std::chrono::seconds(30));
      return;
    }
    peer.ReadUntil("\r\n\r\n");
    peer.Send(kResponse);
    peer.Close();
  };
}

TEST(EventLoops, ManyClientsOnOneLoopWaitAtOnce) {
  constexpr int kClients = 24;
  // No reply goes out before every client has connected and sent its
  // request: one loop thread gets there only if each wait is a suspension.
  Gathering requests(kClients);
  ScriptedServer server(AnswerTogether(requests));
  LoopRun loop(1);
  loop.StartHttp(server.Address(), kClients, kClients);
  ASSERT_TRUE(loop.run->Finish(std::chrono::seconds(20)));
  EXPECT_EQ(requests.Count(), kClients);
  EXPECT_EQ(loop.run->counters().Finished, kClients);
  EXPECT_EQ(loop.run->counters().HttpErrors, 0);
  EXPECT_EQ(loop.run->engine().Statistics().Count(OutcomeKind::kFinished),
            static_cast<std::uint64_t>(kClients));
  const std::vector<SocketWaiter*> waiters = loop.recorder->Waiters();
  EXPECT_EQ(std::set<SocketWaiter*>(waiters.begin(), waiters.end()).size(), 1u);
  EXPECT_NE(waiters.front(), nullptr);
}

TEST(EventLoops, TheStopReachesEverySuspendedClient) {
  constexpr int kClients = 16;
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
  LoopRun loop(2, 60000);
  loop.StartHttp(server.Address(), kClients, kClients);
  ASSERT_TRUE(server.WaitForAccepted(kClients));
  loop.run->engine().Stop();
  ASSERT_TRUE(loop.run->Finish(std::chrono::seconds(10)));
  EXPECT_EQ(loop.run->counters().Finished, 0);
  EXPECT_EQ(loop.run->counters().Active, 0);
  EXPECT_EQ(loop.run->engine().Statistics().Count(OutcomeKind::kStopped),
            static_cast<std::uint64_t>(kClients));
}

TEST(EventLoops, ATimeOutFiresOnALoopThatIsBusy) {
  constexpr int kItems = 200;
  // The first connection never hears back; the others are answered at once
  // and keep the one loop busy with their successors.
  std::atomic<int> accepted{0};
  ScriptedServer server(SilentAt(accepted, 0));
  LoopRun loop(1, 300);
  loop.StartHttp(server.Address(), kItems, 4);
  ASSERT_TRUE(loop.run->Finish(std::chrono::seconds(30)));
  const StatisticsSnapshot stats = loop.run->engine().Statistics();
  EXPECT_EQ(stats.Count(OutcomeKind::kTimedOut), 1u);
  EXPECT_EQ(stats.Count(OutcomeKind::kFinished), static_cast<std::uint64_t>(kItems - 1));
  EXPECT_EQ(loop.run->counters().Finished, kItems);
}

TEST(EventLoops, ASuccessorRunsOnItsPredecessorsLoop) {
  Gathering requests(4);
  ScriptedServer server(AnswerTogether(requests));
  // Four loops, four chains of clients alive at once: the fill-up spreads
  // them over the loops, and each chain stays where it began.
  LoopRun loop(4);
  loop.StartHttp(server.Address(), 40, 4);
  ASSERT_TRUE(loop.run->Finish(std::chrono::seconds(20)));
  EXPECT_EQ(loop.run->counters().Finished, 40);
  const std::vector<SocketWaiter*> waiters = loop.recorder->Waiters();
  ASSERT_EQ(waiters.size(), 40u);
  EXPECT_EQ(std::set<SocketWaiter*>(waiters.begin(), waiters.end()).size(), 4u);

  // One chain alone: every item on the loop of the first.
  LoopRun single(4);
  single.StartHttp(server.Address(), 10, 1);
  ASSERT_TRUE(single.run->Finish(std::chrono::seconds(20)));
  const std::vector<SocketWaiter*> chain = single.recorder->Waiters();
  ASSERT_EQ(chain.size(), 10u);
  EXPECT_EQ(std::set<SocketWaiter*>(chain.begin(), chain.end()).size(), 1u);
}

TEST(EventLoops, APauseOnALoopEndsWithTheTargetOrTheStop) {
  // The third connection never hears back.
  std::atomic<int> accepted{0};
  ScriptedServer server(SilentAt(accepted, 2));
  // Each client starts its successor, then pauses a minute on the loop.
  LoopRun reached(1, 60000);
  reached.StartHttp(server.Address(), 2, 1, 60000);
  ASSERT_TRUE(reached.run->Finish(std::chrono::seconds(10)));
  EXPECT_EQ(reached.run->counters().Finished, 2);

  // The front end's fill-up pauses too, on its own thread.
  accepted = 0;
  LoopRun stopped(1, 60000);
  std::thread front([&] { stopped.StartHttp(server.Address(), 3, 1, 60000); });
  const bool third_connected = server.WaitForAccepted(5);
  stopped.run->engine().Stop();
  front.join();
  ASSERT_TRUE(third_connected);
  ASSERT_TRUE(stopped.run->Finish(std::chrono::seconds(10)));
  EXPECT_EQ(stopped.run->counters().Finished, 2);
}

TEST(EventLoops, ASilentServerTimesOutOnTheEnginesFakeClock) {
  // Far longer than the run is waited for: only the fake clock can end it in time.
  constexpr std::int32_t kTimeoutMs = 60000;
  for (const bool tls : {false, true}) {
    ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
    auto clock = std::make_shared<FakeClock>();
    EngineOptions options = EngineRun::Options(kTimeoutMs);
    options.clock = clock;
    options.loops = 1;
    EngineRun run(options);
    ASSERT_TRUE(run.engine().OnLoops());
    const Clock::TimePoint start = clock->Now();
    run.StartHttp(server.Address(), "/", 1, 1, tls);
    ASSERT_TRUE(run.Finish(std::chrono::seconds(10))) << tls;
    EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kTimedOut), 1u) << tls;
    EXPECT_EQ(clock->Now() - start, std::chrono::milliseconds(kTimeoutMs)) << tls;
  }
}

// Its body on a fiber of the loop it is given to.
class OnFiber final : public FiberTask {
 public:
  explicit OnFiber(std::function<void(EventLoop&)> body) : body_(std::move(body)) {}
  void Run(WorkerStorage& storage) override { body_(*storage.Loop()); }

 private:
  const std::function<void(EventLoop&)> body_;
};

TEST(EventLoops, PausesOnAFakeClockEndEachAtItsOwnDeadline) {
  using std::chrono::hours;
  const std::vector<hours> pauses = {hours(2), hours(1), hours(3)};
  auto clock = std::make_shared<FakeClock>();
  const Clock::TimePoint start = clock->Now();
  std::mutex lock;
  std::condition_variable woke;
  std::vector<std::optional<Clock::TimePoint>> ends(pauses.size());
  std::atomic<bool> give_up{false};
  EventLoop loop(clock);
  // Every pause begins before the loop first waits.
  loop.Post(std::make_unique<OnFiber>([&](EventLoop& own) {
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      own.RunNext(std::make_unique<OnFiber>([&, i](EventLoop& same) {
        same.SleepUntil(
            start + pauses[i], [&] { return give_up.load(); }, nullptr);
        std::lock_guard hold(lock);
        ends[i] = clock->Now();
        woke.notify_all();
      }));
    }
  }));
  std::unique_lock hold(lock);
  const bool all_ended = woke.wait_for(hold, std::chrono::seconds(10), [&] {
    return std::all_of(ends.begin(), ends.end(), [](const auto& end) { return end.has_value(); });
  });
  hold.unlock();
  if (!all_ended) {
    give_up = true;  // lets the loop end
    loop.WakeSleepers();
  }
  ASSERT_TRUE(all_ended);
  for (std::size_t i = 0; i < pauses.size(); ++i) EXPECT_EQ(*ends[i] - start, pauses[i]) << i;
}

// The descriptors of epoll instances this process holds.
std::set<int> EpollDescriptors() {
  std::set<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string() == "anon_inode:[eventpoll]") {
      found.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return found;
}

TEST(EventLoops, AWaitEpollRefusesFailsAtOnceInsteadOfBlockingTheLoop) {
  const std::set<int> before = EpollDescriptors();
  EventLoop loop;
  std::set<int> made;
  for (const int fd : EpollDescriptors()) {
    if (before.count(fd) == 0) made.insert(fd);
  }
  ASSERT_EQ(made.size(), 1u);
  // epoll will not watch itself; a poll of it would hold the loop's thread
  // for the whole time-out, every other fiber with it.
  const int own = *made.begin();
  std::mutex lock;
  std::condition_variable done;
  std::optional<WaitOutcome> refused;
  bool other_ran = false;
  loop.Post(std::make_unique<OnFiber>([&](EventLoop& on) {
    const WaitOutcome outcome = on.WaitFor(own, POLLIN, 600000, nullptr, nullptr);
    std::lock_guard hold(lock);
    refused = outcome;
    done.notify_all();
  }));
  std::unique_lock hold(lock);
  ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(10), [&] { return refused.has_value(); }));
  EXPECT_EQ(*refused, WaitOutcome::kFailed);
  hold.unlock();
  // The loop goes on with its other fibers.
  loop.Post(std::make_unique<OnFiber>([&](EventLoop&) {
    std::lock_guard held(lock);
    other_ran = true;
    done.notify_all();
  }));
  hold.lock();
  EXPECT_TRUE(done.wait_for(hold, std::chrono::seconds(10), [&] { return other_ran; }));
}

// A watch kept from wait to wait still says what is there now: bytes left
// unread keep the descriptor ready; one forgotten and closed leaves no
// watch behind for the next descriptor of its number; one ready while its
// fiber sleeps does not keep the loop busy, and is still seen after.
TEST(EventLoops, AKeptWatchAnswersForTheDescriptorAsItIsNow) {
  std::mutex lock;
  std::condition_variable done;
  std::vector<WaitOutcome> outcomes;
  bool same_number = false;
  bool finished = false;
  EventLoop loop;
  loop.Post(std::make_unique<OnFiber>([&](EventLoop& on) {
    const auto pair = [] {
      std::array<int, 2> fds{};
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds.data()),
                0);
      return fds;
    };
    std::vector<WaitOutcome> seen;
    const std::array<int, 2> first = pair();
    EXPECT_EQ(::write(first[1], "ab", 2), 2);
    seen.push_back(on.WaitFor(first[0], POLLIN, 5000, nullptr, nullptr));
    // Nothing read: still ready, at once.
    seen.push_back(on.WaitFor(first[0], POLLIN, 5000, nullptr, nullptr));
    std::array<char, 2> bytes{};
    EXPECT_EQ(::read(first[0], bytes.data(), bytes.size()), 2);
    seen.push_back(on.WaitFor(first[0], POLLIN, 50, nullptr, nullptr));
    on.Forget(first[0]);
    const int number = first[0];
    ::close(first[0]);
    ::close(first[1]);
    const std::array<int, 2> second = pair();
    EXPECT_EQ(::write(second[1], "d", 1), 1);
    seen.push_back(on.WaitFor(second[0], POLLIN, 5000, nullptr, nullptr));
    EXPECT_EQ(::read(second[0], bytes.data(), 1), 1);
    // Ready while the fiber sleeps on something else: the loop sleeps on,
    // rather than spin on a watch nobody waits for.
    EXPECT_EQ(::write(second[1], "e", 1), 1);
    const auto cpu = [] {
      timespec now{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
      return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto cpu_before = cpu();
    on.SleepUntil(
        on.WaitClock().Now() + std::chrono::milliseconds(200), [] { return false; }, nullptr);
    EXPECT_LT(cpu() - cpu_before, std::chrono::milliseconds(100));
    seen.push_back(on.WaitFor(second[0], POLLIN, 5000, nullptr, nullptr));
    ::close(second[0]);
    ::close(second[1]);
    std::lock_guard hold(lock);
    outcomes = seen;
    same_number = second[0] == number;
    finished = true;
    done.notify_all();
  }));
  std::unique_lock hold(lock);
  ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(10), [&] { return finished; }));
  EXPECT_EQ(outcomes, (std::vector<WaitOutcome>{WaitOutcome::kReady, WaitOutcome::kReady,
                                                WaitOutcome::kTimedOut, WaitOutcome::kReady,
                                                WaitOutcome::kReady}));
  EXPECT_TRUE(same_number) << "the second descriptor did not take the first one's number";
}

// How late a loop got to what was due, on a clock that moves only when told to.
struct LagRow {
  const char* name;
  // Runs on a fiber of the loop, and keeps it busy while the clock moves.
  std::function<void(EventLoop&, FakeClock&)> make_late;
  std::chrono::milliseconds lag;
};

void PrintTo(const LagRow& row, std::ostream* os) { *os << row.name; }

class LoopLagTest : public ::testing::TestWithParam<LagRow> {};

TEST_P(LoopLagTest, IsTheMostItRanBehindSinceItWasLastTaken) {
  auto clock = std::make_shared<FakeClock>();
  EventLoop loop(clock);
  std::mutex lock;
  std::condition_variable done;
  bool ended = false;
  loop.Post(std::make_unique<OnFiber>([&](EventLoop& on) {
    GetParam().make_late(on, *clock);
    std::lock_guard hold(lock);
    ended = true;
    done.notify_all();
  }));
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(done.wait_for(hold, std::chrono::seconds(10), [&] { return ended; }));
  }
  EXPECT_EQ(loop.TakeLag(), GetParam().lag);
  EXPECT_EQ(loop.TakeLag(), std::chrono::nanoseconds::zero());
}

INSTANTIATE_TEST_SUITE_P(
    Lag, LoopLagTest,
    ::testing::Values(
        // A pause of 10 ms ends while another fiber keeps the loop busy for a second.
        LagRow{"PastATimer",
               [](EventLoop& on, FakeClock& clock) {
                 on.RunNext(std::make_unique<OnFiber>(
                     [&clock](EventLoop&) { clock.Advance(std::chrono::seconds(1)); }));
                 on.SleepUntil(
                     clock.Now() + std::chrono::milliseconds(10), [] { return false; }, nullptr);
               },
               std::chrono::milliseconds(990)},
        // A client posted while its loop is busy waits until the loop takes it.
        LagRow{"AfterAPost",
               [](EventLoop& on, FakeClock& clock) {
                 std::atomic<bool> taken{false};
                 on.Post(std::make_unique<OnFiber>([&taken](EventLoop& same) {
                   taken = true;
                   same.WakeSleepers();
                 }));
                 clock.Advance(std::chrono::milliseconds(700));
                 on.SleepUntil(
                     Clock::TimePoint::max(), [&taken] { return taken.load(); }, nullptr);
               },
               std::chrono::milliseconds(700)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

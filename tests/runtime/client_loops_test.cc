// Clients that a saturated loop sends to one more loop, and where they end up.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/client_loops.h"

namespace brennick {
namespace {

using std::chrono::steady_clock;

// What the clients saw, from their loops' threads, and the run's progress
// as the test makes it.
struct Seen {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<const EventLoop*>> loops;  // each client's runs, in order
  bool stop = false;
  // Items a second, times `gain` for every move.
  double rate = 1000;
  double gain = 1;
  double progress = 0;
  steady_clock::time_point last = steady_clock::now();

  std::uint64_t Progress() {
    std::lock_guard hold(lock);
    const steady_clock::time_point now = steady_clock::now();
    progress += rate * std::chrono::duration<double>(now - last).count();
    last = now;
    return static_cast<std::uint64_t>(progress);
  }
};

// Keeps its loop busy, a millisecond's work at a time between short
// sleeps, and moves whenever asked, until the test ends.
class BusyClient final : public FiberTask {
 public:
  BusyClient(Seen& seen, std::size_t number) : seen_(seen), number_(number) {}

  void Run(WorkerStorage& storage) override {
    EventLoop& loop = *storage.Loop();
    {
      std::lock_guard hold(seen_.lock);
      if (!seen_.loops[number_].empty()) seen_.rate *= seen_.gain;
      seen_.loops[number_].push_back(&loop);
      seen_.changed.notify_all();
    }
    const auto until = steady_clock::now() + std::chrono::seconds(20);
    while (steady_clock::now() < until && !loop.MoveAsked()) {
      {
        std::lock_guard hold(seen_.lock);
        if (seen_.stop) return;
      }
      const auto busy_until = steady_clock::now() + std::chrono::milliseconds(1);
      while (steady_clock::now() < busy_until) {
      }
      loop.SleepUntil(
          loop.WaitClock().Now() + std::chrono::microseconds(100), [] { return false; }, nullptr);
    }
  }

 private:
  Seen& seen_;
  const std::size_t number_;
};

// Every loop with work is saturated; times a tenth of the run's.
LoopGrowthRules Quick() {
  LoopGrowthRules rules;
  rules.saturated_permille = 0;
  rules.span = std::chrono::milliseconds(5);
  rules.window = std::chrono::milliseconds(15);
  rules.settle = std::chrono::milliseconds(5);
  return rules;
}

int Processors() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return CPU_COUNT(&allowed);
}

// Four busy clients on one loop, which is saturated with any work at all.
class GrowingLoops : public ::testing::Test {
 protected:
  static constexpr std::size_t kClients = 4;

  void Start(double gain) {
    seen_.gain = gain;
    seen_.loops.resize(kClients);
    loops_.emplace(
        0, nullptr, std::function<void()>{}, 0, [this] { return seen_.Progress(); }, Quick());
    loops_->Place(1);
    for (std::size_t i = 0; i < kClients; ++i) {
      ASSERT_TRUE(loops_->Run(std::make_unique<BusyClient>(seen_, i), nullptr));
    }
  }
  // Waits, within a bound, until `done` holds of what the clients saw.
  bool Until(const std::function<bool()>& done) {
    std::unique_lock hold(seen_.lock);
    return seen_.changed.wait_for(hold, std::chrono::seconds(20), done);
  }
  void TearDown() override {
    {
      std::lock_guard hold(seen_.lock);
      seen_.stop = true;
    }
    loops_.reset();
  }

  Seen seen_;
  std::optional<ClientLoops> loops_;
};

// Each try made the run faster: each stays, and the next loop is tried.
TEST_F(GrowingLoops, AFasterRunKeepsEachLoopItTried) {
  if (Processors() < 3) GTEST_SKIP() << "fewer than three processors";
  Start(3);
  ASSERT_TRUE(Until([&] {
    return std::count_if(seen_.loops.begin(), seen_.loops.end(),
                         [](const auto& ran) { return ran.size() > 1; }) >= 3;
  }));
  EXPECT_GE(loops_->Count(), 3u);
  std::lock_guard hold(seen_.lock);
  for (const auto& ran : seen_.loops) {
    // None went back to a loop it had left.
    for (std::size_t i = 1; i < ran.size(); ++i) {
      EXPECT_EQ(std::count(ran.begin(), ran.begin() + static_cast<std::ptrdiff_t>(i), ran[i]), 0);
    }
  }
}

// A try that gained nothing: the clients that moved go back.
TEST_F(GrowingLoops, ARunNoFasterSendsTheClientsBack) {
  if (Processors() < 2) GTEST_SKIP() << "one processor: no loop to grow";
  Start(1);
  ASSERT_TRUE(Until([&] {
    return std::any_of(seen_.loops.begin(), seen_.loops.end(), [](const auto& ran) {
      return ran.size() >= 3 && ran[2] == ran[0] && ran[1] != ran[0];
    });
  }));
  EXPECT_EQ(loops_->Count(), 2u);
}

// A server on this host needs processors of its own: the clients start on
// half of them, or two.
TEST(ClientLoopsPlace, AServerOnThisHostLeavesItHalfTheProcessors) {
  const auto processors = static_cast<std::size_t>(Processors());
  for (const bool here : {false, true}) {
    ClientLoops loops(0, nullptr, {});
    loops.Place(1000, here);
    EXPECT_EQ(loops.Count(),
              here ? std::max(processors / 2, std::min<std::size_t>(processors, 2)) : processors)
        << here;
  }
}

}  // namespace
}  // namespace brennick

#include "engine/pacer.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using ms = milliseconds;
using testing::FakeClock;

std::int64_t Ms(Clock::TimePoint::duration d) {
  return std::chrono::duration_cast<milliseconds>(d).count();
}

// A dispatcher whose items each hold their slot for `hold` on the fake
// clock, then finish, or with `gives_back` hand their plan position back.
class FakeDispatcher final : public PaceTarget {
 public:
  struct Plan {
    std::int32_t target = 0;
    milliseconds hold{0};
    // The item whose connect fails at the end of its hold; -1: none.
    std::int32_t gives_back = -1;
    // The run stops after this many starts; 0: never.
    std::size_t stop_after = 0;
  };
  FakeDispatcher(const FakeClock& clock, std::mutex& lock, const Plan& plan)
      : clock_(clock), lock_(lock), plan_(plan), start_(clock.Now()) {}

  StartResult StartDue(TestKind /*kind*/, Clock::TimePoint due, WorkerStorage* /*caller*/,
                       PacedStarts& starts) override {
    if (Started() >= plan_.target) return StartResult::kNothingLeft;
    const Clock::TimePoint now = clock_.Now();
    const bool gives_back = static_cast<std::int32_t>(items_.size()) == plan_.gives_back;
    items_.push_back(Item{now + plan_.hold, gives_back});
    start_ms.push_back(Ms(now - start_));
    std::lock_guard lock(lock_);
    starts.Add(due - start_, now > due ? now - due : Clock::TimePoint::duration::zero(), now);
    return StartResult::kStarted;
  }
  bool SlotFree(std::int32_t limit) const override {
    const Clock::TimePoint now = clock_.Now();
    return std::count_if(items_.begin(), items_.end(),
                         [&](const Item& i) { return i.ends > now; }) < limit;
  }
  bool ItemsLeft() const override { return Started() < plan_.target; }
  bool RunOver() const override {
    if (plan_.stop_after > 0 && items_.size() >= plan_.stop_after) return true;
    const Clock::TimePoint now = clock_.Now();
    return std::count_if(items_.begin(), items_.end(), [&](const Item& i) {
             return !i.gives_back && i.ends <= now;
           }) >= plan_.target;
  }

  Clock::TimePoint Start() const { return start_; }
  std::vector<std::int64_t> start_ms;

 private:
  struct Item {
    Clock::TimePoint ends;
    bool gives_back;
  };
  std::int32_t Started() const {
    const Clock::TimePoint now = clock_.Now();
    return static_cast<std::int32_t>(
        items_.size() - std::count_if(items_.begin(), items_.end(), [&](const Item& i) {
          return i.gives_back && i.ends <= now;
        }));
  }

  const FakeClock& clock_;
  std::mutex& lock_;
  const Plan plan_;
  const Clock::TimePoint start_;
  std::vector<Item> items_;
};

class QuietFront : public RunFront {
 public:
  void SetState(std::string_view /*text*/) override {}
  void ClearButtonClick() override {}
  void MarkRunStart() override {}
};

// The schedule on the front end's thread, against a dispatcher of the
// test's own: every wait of the fake clock moves it to its deadline.
TEST(Pacer, StartsEachItemByTheScheduleOnceASlotIsFree) {
  struct Case {
    const char* what;
    double rate;
    milliseconds ramp;
    milliseconds duration;
    std::int32_t limit;
    FakeDispatcher::Plan plan;
    std::vector<std::int64_t> start_ms;
    // Where the clock stands once the pacer has returned.
    std::int64_t end_ms;
    double achieved_rate;
    std::int64_t last_late_ms;
  };
  const milliseconds none{0};
  // Due as the rate rises over 2 s to 10 a second: sqrt(0.4 k) s, then every 100 ms.
  const std::vector<std::int64_t> ramp = {0,    632,  894,  1095, 1264, 1414,
                                          1549, 1673, 1788, 1897, 2000, 2100};
  const std::vector<Case> cases = {
      {"each when due", 10, none, none, 10, {5}, {0, 100, 200, 300, 400}, 400, 10, 0},
      // Lateness counts from each own due time: a late start moves none after it.
      {"a slot held", 10, none, none, 1, {3, ms(300)}, {0, 300, 600}, 900, 2 / 0.6, 400},
      {"a position given back", 10, none, none, 10, {2, ms(250), 1}, {0, 100, 400}, 700, 5, 100},
      {"the whole duration", 10, none, ms(450), 10, {100}, {0, 100, 200, 300, 400}, 450, 10, 0},
      {"a stopped run", 10, none, none, 10, {100, none, -1, 2}, {0, 100}, 100, 10, 0},
      {"the ramp", 10, ms(2000), none, 10, {12}, ramp, 2100, 10, 0},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    EngineOptions options;
    options.rate = c.rate;
    options.ramp = c.ramp;
    options.duration = c.duration;
    CancelSignal cancel;
    CancelSignal settled;
    Lifetimes life(clock, nullptr, cancel, settled);
    // A client alive throughout: the pacer waits for the run's end, not for none left.
    life.ClientBorn();
    std::mutex lock;
    Pacer pacer(options, clock, nullptr, life, lock);
    FakeDispatcher dispatcher(clock, lock, c.plan);
    QuietFront front;
    pacer.Begin();
    pacer.Fill(TestKind::kHttp, front, dispatcher, dispatcher.Start(), c.limit);

    EXPECT_EQ(dispatcher.start_ms, c.start_ms) << c.what;
    EXPECT_EQ(Ms(clock.Now() - dispatcher.Start()), c.end_ms) << c.what;
    const PacingFigures figures = pacer.Figures();
    EXPECT_EQ(figures.started, static_cast<std::int64_t>(c.start_ms.size())) << c.what;
    EXPECT_NEAR(figures.achieved_rate, c.achieved_rate, 1e-6) << c.what;
    EXPECT_EQ(figures.last_lateness, milliseconds(c.last_late_ms)) << c.what;
    EXPECT_EQ(figures.ramped, c.ramp > milliseconds(0)) << c.what;
    if (figures.ramped) {
      EXPECT_DOUBLE_EQ(figures.ramp_requested_rate, c.rate / 2) << c.what;
      EXPECT_DOUBLE_EQ(figures.ramp_achieved_rate, c.rate / 2) << c.what;
    }
  }
}

}  // namespace
}  // namespace brennick

#include "runtime/fiber.h"

#include <cfenv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

// Two fibers and the thread take turns; each keeps its locals, its
// floating-point state and an aligned stack (snprintf of a double uses
// aligned vector moves) across every switch, and leaves for good by ExitTo.
struct PingPong {
  FiberContext main;
  std::unique_ptr<FiberContext> fibers[2];
  std::vector<std::string> trace;
  int turns = 0;
};

struct FiberArg {
  PingPong* game;
  int which;
};

int Depth(int n) { return n == 0 ? 0 : 1 + Depth(n - 1); }

void Player(void* raw) {
  const FiberArg& arg = *static_cast<FiberArg*>(raw);
  PingPong& game = *arg.game;
  double kept = 0.5 + arg.which;
  for (int round = 0; round < 3; ++round) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%.2f:%d", arg.which, kept, Depth(100 + round));
    game.trace.emplace_back(text);
    kept += 1.0;
    game.turns += 1;
    game.fibers[arg.which]->SwitchTo(game.main);
  }
  game.fibers[arg.which]->ExitTo(game.main);
}

TEST(Fiber, FibersKeepTheirStateAcrossSwitches) {
  PingPong game;
  FiberArg args[2] = {{&game, 0}, {&game, 1}};
  for (int i = 0; i < 2; ++i) {
    game.fibers[i] = std::make_unique<FiberContext>(256u << 10, &Player, &args[i]);
  }
  // A rounding mode of the thread's own stays the thread's.
  const int rounding = std::fegetround();
  for (int round = 0; round < 4; ++round) {
    for (auto& fiber : game.fibers) game.main.SwitchTo(*fiber);
    EXPECT_EQ(std::fegetround(), rounding);
  }
  EXPECT_EQ(game.turns, 6);
  EXPECT_EQ(game.trace, (std::vector<std::string>{"0:0.50:100", "1:1.50:100", "0:1.50:101",
                                                  "1:2.50:101", "0:2.50:102", "1:3.50:102"}));
}

}  // namespace
}  // namespace brennick

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace brennick {

// How a run's loops are judged; tests shorten the times.
struct LoopGrowthRules {
  // A loop whose thread is busy on its processor for this share of a
  // span, in thousandths, is saturated.
  std::int32_t saturated_permille = 900;
  std::chrono::milliseconds span{50};
  // A rate is measured over a window; a try's once its moves settled.
  std::chrono::milliseconds window{150};
  std::chrono::milliseconds settle{50};
  // After the first try given up on; twice as long after each next one.
  std::chrono::milliseconds first_wait{5000};
  // A grown loop stays when the rate rose at least this much, beyond what
  // a server's own ups and downs give from one window to the next.
  double gain = 1.15;
  // Two windows this close are steady.
  double steady = 0.1;
};

// Whether one more event loop makes a run faster. Tried when a loop is
// saturated and the run's rate steady (two windows alike: not while
// connections still open); kept when the rate rose by the gain over two
// windows in a row once the clients moved (one may be luck); undone otherwise
// (as soon as it is slower than before, half-way through its first window), and not tried again
// for a while, twice as long each time. A saturated loop is not proof: a loop that batches many
// streams' reads is busy because it is efficient, and splitting it may only cost more system calls
// an item.
class LoopGrowth {
 public:
  using Time = std::chrono::steady_clock::time_point;
  enum class Step { kNone, kGrow, kKeep, kUndo };

  explicit LoopGrowth(const LoopGrowthRules& rules = {}) : rules_(rules), wait_(rules.first_wait) {}

  // At the end of one loop's span: `progress`, the run's items so far
  // (fewer than before: a new round, counted from there); `saturated`,
  // whether that loop was.
  Step Judge(Time now, std::uint64_t progress, bool saturated);
  bool Trying() const { return trial_.has_value(); }

 private:
  struct Mark {
    Time time;
    std::uint64_t progress;
  };
  struct Trial {
    Time start;
    double before;        // items a second before it
    bool gained = false;  // its first window was faster: the second decides
  };

  LoopGrowthRules rules_;
  Step Undo(Time now);

  std::optional<Mark> from_;  // where the window being measured began
  std::optional<Trial> trial_;
  double rate_ = 0;          // items a second over the last whole window; 0: none yet
  double earlier_rate_ = 0;  // over the one before
  Time next_try_{};
  std::chrono::milliseconds wait_;
};

}  // namespace brennick

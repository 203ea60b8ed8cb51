#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace brennick::testing {

// Holds a scripted server's connections until the test opens it, or, should
// the test end first, for `limit` at most.
class Gate {
 public:
  explicit Gate(std::chrono::milliseconds limit = std::chrono::seconds(20)) : limit_(limit) {}

  void Open() {
    std::lock_guard hold(lock_);
    open_ = true;
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock hold(lock_);
    opened_.wait_for(hold, limit_, [this] { return open_; });
  }

 private:
  const std::chrono::milliseconds limit_;
  std::mutex lock_;
  std::condition_variable opened_;
  bool open_ = false;
};

}  // namespace brennick::testing

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace brennick {

class EventLoop;
class FiberTask;

// What a client has of the thread or fiber it runs on, for as long as it
// runs: its buffers, kept for the sessions it runs next, and its identity
// when the client starts its successor.
class WorkerStorage {
 public:
  explicit WorkerStorage(EventLoop* loop = nullptr) : loop_(loop) {}
  // The event loop of a fiber's storage; none on a thread of its own.
  EventLoop* Loop() const { return loop_; }
  // The buffer a connection reads into; 0 and 1 are its session's.
  static constexpr int kReads = 2;
  // Buffer `which` (0 to 2) of at least `bytes`.
  char* Buffer(int which, std::size_t bytes);

 private:
  EventLoop* const loop_;
  std::unique_ptr<char[]> buffers_[3];
  std::size_t sizes_[3] = {0, 0, 0};
};

// Detached client threads that outlive their item: a thread whose client is
// done parks for a while and is handed the next client instead of a new
// thread being made. Each client still runs alone on its thread, from
// start to end, and is deleted there when its body returns.
class ThreadCache {
 public:
  // How long a parked thread waits for its next client before it ends.
  static constexpr std::chrono::milliseconds kIdleLimit{5000};

  // `on_thread_exit` runs on each thread as it really ends, after its last
  // client. Threads have stacks of `stack_bytes` (0: kClientStackBytes).
  explicit ThreadCache(std::function<void()> on_thread_exit = {},
                       std::chrono::milliseconds idle_limit = kIdleLimit,
                       std::size_t stack_bytes = 0);
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;
  // Ends the parked threads and waits until every thread is gone.
  ~ThreadCache();

  // Runs the client at once on a parked thread or a new one. False when the
  // system gave no thread; the client is then refused (FiberTask::Refused)
  // and released here.
  // With the storage of a caller on a thread of this cache that is about
  // to end (it pauses for no time), the client runs next on the caller's
  // own thread, right after the caller is deleted: no thread is woken for it.
  bool Run(std::unique_ptr<FiberTask> client, WorkerStorage* caller = nullptr);

  // True once `count` threads are parked, waiting for a client.
  bool WaitUntilParked(std::size_t count, std::chrono::milliseconds limit);

 private:
  struct Worker;
  static void* WorkerMain(void* worker);
  // Parks the worker until it gets a client (returned) or its time is up.
  std::unique_ptr<FiberTask> Park(Worker& worker);
  void WorkerGone();

  const std::function<void()> on_thread_exit_;
  const std::chrono::milliseconds idle_limit_;
  const std::size_t stack_bytes_;
  std::mutex lock_;
  std::condition_variable all_gone_;
  std::condition_variable parked_;
  std::vector<Worker*> idle_;  // most recently parked last
  std::size_t live_ = 0;
  bool stopping_ = false;
};

}  // namespace brennick

#include "runtime/thread_cache.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/client_thread.h"
#include "engine/engine.h"
#include "runtime/event_loop.h"
#include "runtime/fiber_task.h"

namespace brennick {
namespace {

// A client whose body is the test's, and which reports its own deletion.
class Probe : public TClientThread {
 public:
  // A body may take the storage its thread lends it.
  using Body = std::function<void(WorkerStorage* storage)>;
  Probe(Engine& engine, Body body, std::function<void()> deleted = {})
      : TClientThread(engine.Host(), ClientArgs{}, TestKind::kSmtp, Phase::kConnect),
        body_(std::move(body)),
        deleted_(std::move(deleted)) {}
  Probe(Engine& engine, std::function<void()> body, std::function<void()> deleted = {})
      : Probe(engine, Body([body = std::move(body)](WorkerStorage*) { body(); }),
              std::move(deleted)) {}
  ~Probe() override {
    if (deleted_) deleted_();
  }

 protected:
  void RunSession() override { body_(Storage()); }
  // It never connects: its session is never asked anything.
  void OnConnect() override {}
  void SubmitRequest() override {}
  void OnRead(const char*, std::size_t) override {}
  void OnWrite() override {}
  void Terminate() override {}
  std::size_t MaxConcurrentStreams() const override { return 0; }
  Clock::TimePoint Deadline() const override { return Clock::TimePoint::max(); }
  std::int32_t ReadBytes() const override { return 0; }

 private:
  Body body_;
  std::function<void()> deleted_;
};

struct Events {
  void Add(std::string event) {
    std::lock_guard hold(lock);
    list.push_back(std::move(event));
    changed.notify_all();
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(10), [&] { return list.size() >= count; });
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> list;
};

TEST(ThreadCache, RunsEveryClientOnceAndDeletesIt) {
  const FixedLiveValues live;
  Engine engine(live);
  ThreadCache cache;
  std::atomic<int> runs{0};
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(cache.Run(std::make_unique<Probe>(engine, [&] { ++runs; })));
  }
  ASSERT_TRUE(engine.WaitForClients(std::chrono::seconds(10)));
  EXPECT_EQ(runs, 200);
  EXPECT_EQ(engine.AliveClients(), 0);
}

// The nice value of the calling thread.
int OwnNice() {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

// Clients run one step above normal, on a cached thread as on a loop, where
// this process may raise a thread's priority at all.
TEST(ThreadCache, ClientsRunOneStepAboveNormal) {
  int may_raise = 0;
  std::thread([&] {
    may_raise = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), OwnNice() - 1) == 0;
  }).join();
  const int expected = OwnNice() - may_raise;

  const FixedLiveValues live;
  Engine engine(live);
  ThreadCache cache;
  std::atomic<int> cached{1000};
  ASSERT_TRUE(cache.Run(std::make_unique<Probe>(engine, [&] { cached = OwnNice(); })));
  ASSERT_TRUE(engine.WaitForClients(std::chrono::seconds(10)));
  EXPECT_EQ(cached, expected);

  struct Task final : FiberTask {
    std::promise<int> nice;
    void Run(WorkerStorage& /*storage*/) override { nice.set_value(OwnNice()); }
  };
  auto task = std::make_unique<Task>();
  std::future<int> on_loop = task->nice.get_future();
  EventLoop loop;
  loop.Post(std::move(task));
  ASSERT_EQ(on_loop.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(on_loop.get(), expected);
}

TEST(ThreadCache, AParkedThreadTakesTheNextClient) {
  const FixedLiveValues live;
  Engine engine(live);
  ThreadCache cache;
  std::atomic<pthread_t> first{};
  std::atomic<pthread_t> second{};
  cache.Run(std::make_unique<Probe>(engine, [&] { first = pthread_self(); }));
  ASSERT_TRUE(cache.WaitUntilParked(1, std::chrono::seconds(10)));
  cache.Run(std::make_unique<Probe>(engine, [&] { second = pthread_self(); }));
  ASSERT_TRUE(engine.WaitForClients(std::chrono::seconds(10)));
  EXPECT_TRUE(pthread_equal(first, second));
}

TEST(ThreadCache, ASuccessorAfterTheCallerRunsOnceTheCallerIsDeleted) {
  const FixedLiveValues live;
  Engine engine(live);
  ThreadCache cache;
  Events events;
  std::atomic<pthread_t> caller_thread{};
  std::atomic<pthread_t> successor_thread{};
  cache.Run(std::make_unique<Probe>(engine, Probe::Body([&](WorkerStorage* storage) {
                                      caller_thread = pthread_self();
                                      cache.Run(std::make_unique<Probe>(
                                                    engine,
                                                    [&] {
                                                      successor_thread = pthread_self();
                                                      events.Add("successor runs");
                                                    }),
                                                storage);
                                      events.Add("caller ends");
                                    }),
                                    [&] { events.Add("caller deleted"); }));
  ASSERT_TRUE(events.WaitFor(3));
  ASSERT_TRUE(engine.WaitForClients(std::chrono::seconds(10)));
  EXPECT_EQ(events.list,
            (std::vector<std::string>{"caller ends", "caller deleted", "successor runs"}));
  EXPECT_TRUE(pthread_equal(caller_thread, successor_thread));
}

TEST(ThreadCache, TheExitHookRunsOnEachThreadAsItEnds) {
  const FixedLiveValues live;
  Engine engine(live);
  Events events;
  std::atomic<pthread_t> client_thread{};
  std::atomic<pthread_t> hook_thread{};
  {
    ThreadCache cache(
        [&] {
          hook_thread = pthread_self();
          events.Add("thread ends");
        },
        std::chrono::milliseconds(10));
    cache.Run(std::make_unique<Probe>(
        engine, [&] { client_thread = pthread_self(); }, [&] { events.Add("client deleted"); }));
    ASSERT_TRUE(events.WaitFor(2));
  }
  EXPECT_EQ(events.list, (std::vector<std::string>{"client deleted", "thread ends"}));
  EXPECT_TRUE(pthread_equal(client_thread, hook_thread));
}

}  // namespace
}  // namespace brennick

#include "runtime/thread_cache.h"

#include <pthread.h>

#include <algorithm>
#include <memory>

#include "runtime/client_thread_setup.h"
#include "runtime/fiber_task.h"

namespace brennick {

char* WorkerStorage::Buffer(int which, std::size_t bytes) {
  auto& buffer = buffers_[which];
  if (sizes_[which] < bytes) {
    // Left as the system gives it: only the pages written take memory.
    buffer = std::make_unique_for_overwrite<char[]>(bytes);
    sizes_[which] = bytes;
  }
  return buffer.get();
}

struct ThreadCache::Worker : WorkerStorage {
  Worker(ThreadCache& owner, std::unique_ptr<FiberTask> first)
      : cache(owner), client(std::move(first)) {}
  ThreadCache& cache;
  std::unique_ptr<FiberTask> client;
  std::unique_ptr<FiberTask> next;  // started by `client`, runs after it
  std::condition_variable handed;
};

ThreadCache::ThreadCache(std::function<void()> on_thread_exit, std::chrono::milliseconds idle_limit,
                         std::size_t stack_bytes)
    : on_thread_exit_(std::move(on_thread_exit)),
      idle_limit_(idle_limit),
      stack_bytes_(stack_bytes > 0 ? stack_bytes : kClientStackBytes) {}

ThreadCache::~ThreadCache() {
  std::unique_lock lock(lock_);
  stopping_ = true;
  for (Worker* worker : idle_) worker->handed.notify_one();
  all_gone_.wait(lock, [&] { return live_ == 0; });
}

bool ThreadCache::Run(std::unique_ptr<FiberTask> client, WorkerStorage* caller) {
  if (caller != nullptr) {
    // Every storage a client has is its worker's.
    auto* self = caller->Loop() == nullptr ? static_cast<Worker*>(caller) : nullptr;
    if (self != nullptr && &self->cache == this && !self->next) {
      self->next = std::move(client);
      return true;
    }
  }
  {
    std::lock_guard lock(lock_);
    if (!idle_.empty()) {
      Worker* worker = idle_.back();
      idle_.pop_back();
      worker->client = std::move(client);
      worker->handed.notify_one();
      return true;
    }
    ++live_;
  }
  std::unique_ptr<Worker> worker;
  try {
    worker = std::make_unique<Worker>(*this, std::move(client));
  } catch (const std::bad_alloc&) {
    // Made before the client moves in: it is still here.
    client->Refused();
    WorkerGone();
    return false;
  }
  pthread_attr_t attr;
  bool started = ::pthread_attr_init(&attr) == 0;
  if (started) {
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    ::pthread_attr_setstacksize(&attr, stack_bytes_);
    pthread_t id;
    started = ::pthread_create(&id, &attr, &WorkerMain, worker.get()) == 0;
    ::pthread_attr_destroy(&attr);
  }
  if (started) {
    static_cast<void>(worker.release());  // now owned by WorkerMain
    return true;
  }
  worker->client->Refused();
  worker.reset();
  WorkerGone();
  return false;
}

void* ThreadCache::WorkerMain(void* arg) {
  const std::unique_ptr<Worker> worker(static_cast<Worker*>(arg));
  PrepareClientThread();

  ThreadCache& cache = worker->cache;
  std::unique_ptr<FiberTask> client = std::move(worker->client);
  while (client) {
    try {
      client->Run(*worker);
    } catch (...) {
      // No handler lies beyond this frame: what a client lets escape ends
      // it alone. A client catches its own, and fails its item with them.
    }
    client.reset();  // the client is deleted on its own thread, as it ends
    try {
      client = worker->next ? std::move(worker->next) : cache.Park(*worker);
    } catch (const std::bad_alloc&) {
      break;  // no room to park: the thread ends
    }
  }
  // Before WorkerGone: the cache's owner may go as soon as the last thread has.
  if (cache.on_thread_exit_) cache.on_thread_exit_();
  cache.WorkerGone();
  return nullptr;
}

std::unique_ptr<FiberTask> ThreadCache::Park(Worker& worker) {
  std::unique_lock lock(lock_);
  if (stopping_) return nullptr;
  idle_.push_back(&worker);
  parked_.notify_all();
  worker.handed.wait_for(lock, idle_limit_, [&] { return worker.client || stopping_; });
  if (!worker.client) idle_.erase(std::find(idle_.begin(), idle_.end(), &worker));
  return std::move(worker.client);
}

bool ThreadCache::WaitUntilParked(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return parked_.wait_for(lock, limit, [&] { return idle_.size() >= count; });
}

void ThreadCache::WorkerGone() {
  std::lock_guard lock(lock_);
  if (--live_ == 0) all_gone_.notify_all();
}

}  // namespace brennick

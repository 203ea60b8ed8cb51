#include "engine/client_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include "engine/server_address.h"
#include "net/win_socket_error.h"

namespace brennick {
namespace {

#ifdef BRENNICK_SANITIZED
constexpr std::size_t kClientStackBytes = 4u << 20;
#else
// Sessions keep their buffers on the heap; name lookup is the deepest caller.
constexpr std::size_t kClientStackBytes = 256u << 10;
#endif

// One step above normal; lowering the nice value needs a privilege most
// users lack, so a refusal is ignored.
void RaisePriority() {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice_value = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, nice_value - 1);
}

}  // namespace

TClientThread::TClientThread(Engine& engine, const ClientArgs& args)
    : engine_(engine),
      lifetime_(engine),
      Item(CutTo(args.Item)),
      HostName(CutTo(args.HostName)),
      Address(CutTo(args.Address)),
      Service(CutTo(args.Service)),
      Port(args.Port),
      UseTLS(args.UseTLS),
      Slot(args.Slot) {
  Socket.SetEventMask(0);
}

bool TClientThread::Start(std::unique_ptr<TClientThread> thread) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  ::pthread_attr_setstacksize(&attr, kClientStackBytes);
  pthread_t id;
  const bool started = ::pthread_create(&id, &attr, &ThreadMain, thread.get()) == 0;
  ::pthread_attr_destroy(&attr);
  if (started) static_cast<void>(thread.release());  // now owned by ThreadMain
  return started;
}

void* TClientThread::ThreadMain(void* self) {
  const std::unique_ptr<TClientThread> thread(static_cast<TClientThread*>(self));
  RaisePriority();
  try {
    thread->RunSession();
  } catch (...) {
    // A session swallows its own failures; nothing may escape a thread.
  }
  return nullptr;
}

void TClientThread::OpenStream() {
  stream_.emplace(Socket, engine_.ClientTimeoutMs(), &engine_.Cancel());
}

void TClientThread::CloseStream() { stream_.reset(); }

void TClientThread::ConnectSession(TestKind kind) {
  Completed = false;
  const int result = Socket.OpenConnection(HostName, Address, Service, Port);
  if (result != 0) {
    engine_.ConnectFailed(result, Slot);
    AbortSession();
    // Asked for while this client still counts in Active; see the dispatcher.
    if (result == kWsaEConnRefused) engine_.StartNextClient(kind);
    return;
  }
  if (UseTLS) {
    // This build has no TLS context, so no TLS session can be made.
    AbortSession();
  }
}

void TClientThread::AbortSession() {
  if (terminated_) return;
  if (Socket.IsConnected()) Socket.CloseConnection();
  terminated_ = true;
}

void TClientThread::WriteAll(const char* data, std::size_t length, bool count_bytes) {
  std::size_t sent = 0;
  while (sent < length && !terminated_ && Socket.IsConnected()) {
    const std::int32_t n =
        stream_->WriteSome(data + sent, static_cast<std::int32_t>(length - sent));
    if (n <= 0) {
      AbortSession();
      continue;
    }
    sent += static_cast<std::size_t>(n);
    if (count_bytes) {
      std::lock_guard lock(engine_.CounterLock());
      engine_.Counters().Bytes += n;
    }
  }
}

bool TClientThread::WaitForData(std::int32_t timeout_ms) {
  return stream_->WaitReadable(timeout_ms);
}

std::int32_t TClientThread::ReadSome(char* buffer, std::int32_t capacity) {
  return stream_->ReadSome(buffer, capacity);
}

void TClientThread::CleanUpSession() {
  if (Socket.IsConnected()) Socket.CloseConnection();
  if (!Completed) {
    std::lock_guard lock(engine_.CounterLock());
    engine_.Counters().Active -= 1;
  }
}

}  // namespace brennick

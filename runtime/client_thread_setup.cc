#include "runtime/client_thread_setup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace brennick {

void PrepareClientThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Lowering the nice value needs a privilege most users lack, so a refusal
  // is ignored.
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice_value = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0) ::setpriority(PRIO_PROCESS, tid, nice_value - 1);
}

}  // namespace brennick

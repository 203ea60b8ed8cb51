#include "runtime/processor_affinity.h"

#include <dirent.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace brennick {

void SetProcessorAffinity(bool all_processors) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (all_processors) {
    // The kernel narrows the set to what this process's cpuset allows.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mask);
  } else {
    CPU_SET(0, &mask);
  }
  // Affinity is per thread on Linux; the process is every one of its threads.
  const std::unique_ptr<DIR, int (*)(DIR*)> tasks(::opendir("/proc/self/task"), ::closedir);
  if (!tasks) {
    ::sched_setaffinity(0, sizeof mask, &mask);
    return;
  }
  while (const dirent* entry = ::readdir(tasks.get())) {
    const pid_t tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (tid > 0) ::sched_setaffinity(tid, sizeof mask, &mask);
  }
}

}  // namespace brennick

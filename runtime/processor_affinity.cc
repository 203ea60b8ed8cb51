#include "runtime/processor_affinity.h"

#include <dirent.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace brennick {
namespace {

// Taken when the program is loaded, before any of its threads is moved:
// a set given by taskset or a cpuset stays the bound of every later choice.
cpu_set_t AffinityAtLoad() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) != 0) {
    // Unknown: the kernel narrows the set to what the process may use.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &mask);
  }
  return mask;
}

const cpu_set_t kStartedWith = AffinityAtLoad();

}  // namespace

cpu_set_t AffinityWithin(const cpu_set_t& started, bool all_processors) {
  if (all_processors) return started;
  cpu_set_t mask;
  CPU_ZERO(&mask);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &started)) {
      CPU_SET(cpu, &mask);
      break;
    }
  }
  return mask;
}

void SetProcessorAffinity(bool all_processors) {
  const cpu_set_t mask = AffinityWithin(kStartedWith, all_processors);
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

#include "runtime/processor_affinity.h"

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

namespace brennick {
namespace {

cpu_set_t SetOf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  return set;
}

std::vector<int> CpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

std::vector<int> OwnCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return CpusOf(set);
}

TEST(ProcessorAffinity, StaysWithinTheSetTheProgramStartedWith) {
  const struct {
    const char* name;
    std::vector<int> started;
    bool all;
    std::vector<int> chosen;
  } rows[] = {
      {"the whole machine, ticked", {0, 1, 2, 3}, true, {0, 1, 2, 3}},
      {"the whole machine, not ticked", {0, 1, 2, 3}, false, {0}},
      {"a part of it, ticked", {0, 1, 2, 3, 4, 5, 6, 7}, true, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"a part without processor 0, ticked", {4, 6}, true, {4, 6}},
      {"a part without processor 0, not ticked", {4, 6}, false, {4}},
      {"the last processor alone", {CPU_SETSIZE - 1}, false, {CPU_SETSIZE - 1}},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CpusOf(AffinityWithin(SetOf(row.started), row.all)), row.chosen) << row.name;
  }
}

// The program started under taskset with two of the machine's processors:
// ticked, its threads go back to those two, never to the rest. Run again
// in a process of its own, as the set is taken when the program loads.
TEST(ProcessorAffinity, ARealStartUnderTasksetKeepsItsSet) {
  const char* const chosen = std::getenv("BRENNICK_AFFINITY_SET");
  if (chosen == nullptr) {
    const std::vector<int> own = OwnCpus();
    if (own.size() < 3) GTEST_SKIP() << "needs three processors";
    if (!testing::FindProgram("taskset")) GTEST_SKIP() << "missing taskset";
    const std::string set = std::to_string(own[1]) + "," + std::to_string(own.back());
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    const testing::ProgramRun run =
        testing::RunProgram({"taskset", "-c", set, self,
                             "--gtest_filter=ProcessorAffinity.ARealStartUnderTasksetKeepsItsSet"},
                            {"BRENNICK_AFFINITY_SET=" + set});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return;
  }
  const std::vector<int> started = OwnCpus();
  ASSERT_EQ(started.size(), 2U) << chosen;
  SetProcessorAffinity(false);
  EXPECT_EQ(OwnCpus(), std::vector<int>{started.front()});
  SetProcessorAffinity(true);
  EXPECT_EQ(OwnCpus(), started);
}

}  // namespace
}  // namespace brennick

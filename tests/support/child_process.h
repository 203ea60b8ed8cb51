#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "net/unique_fd.h"

namespace brennick::testing {

// A child process, ended and reaped by the destructor at the latest.
class ChildProcess {
 public:
  // Standard output and error go to `output_path` (or /dev/null when empty).
  ChildProcess(const std::vector<std::string>& argv, const std::string& output_path,
               const std::vector<std::string>& extra_env = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // The exit status once it has ended within `limit`; 128+N for signal N.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  void Signal(int signal_number);

 private:
  pid_t pid_ = -1;
  UniqueFd pidfd_;
  std::optional<int> status_;
};

// How a program run to its end went: its status (-1 when it did not end
// within the limit) and its standard output and error together.
struct ProgramRun {
  int exit_code = -1;
  std::string output;
};

ProgramRun RunProgram(const std::vector<std::string>& argv,
                      const std::vector<std::string>& extra_env = {},
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

// Whether an executable of that name is on PATH (or the path exists).
std::optional<std::string> FindProgram(const std::string& name);

// In CI a missing peer is a failure; elsewhere the test is skipped.
bool RunningInCi();

std::string ReadFile(const std::string& path);

}  // namespace brennick::testing

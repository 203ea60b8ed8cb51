#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "cli/cli_options.h"
#include "cli/load_command.h"
#include "cli/merge_command.h"
#include "cli/report_command.h"
#include "cli/signal_watch.h"

namespace {

// A standard stream that was closed gets its number back, read-only: no
// descriptor opened later (a signal descriptor, a socket, a message file)
// takes it and receives what was meant for the stream, and writing to it
// fails as writing to the closed stream would. Held until the process ends.
void HoldClosedStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this one, as the lower ones are open by now.
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (held >= 0 && held != fd) ::close(held);
  }
}

// Out of memory or of threads: as a run that could not go on.
constexpr int kExitResources = brennick::kExitStalled;

// The help or the version; a text that cannot be written is an error.
int PrintInfo(const std::string& text) {
  if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 &&
      std::ferror(stdout) == 0) {
    return brennick::kExitDone;
  }
  const int error = errno;
  std::fprintf(stderr, "brennick-cli: standard output could not be written: %s\n",
               std::strerror(error));
  return brennick::kExitOutputLost;
}

int Run(int argc, char** argv) {
  using namespace brennick;
  // A reader of the output that went away fails the write, which is
  // reported, instead of ending the run before its --out summary.
  std::signal(SIGPIPE, SIG_IGN);
  // A file past its size limit (ulimit -f) fails the write, which is reported.
  std::signal(SIGXFSZ, SIG_IGN);
  SignalWatch signals;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommand command = ParseCommandLine(args);
  if (!command.info.empty()) return PrintInfo(command.info);
  if (command.merge || command.report) {
    const ExitOnStopSignal stop(signals, kExitStopped);
    return command.merge ? RunMergeCommand(*command.merge) : RunReportCommand(*command.report);
  }
  if (!command.options) {
    std::fprintf(stderr, "brennick-cli: %s\n", command.error.c_str());
    if (command.show_usage) std::fprintf(stderr, "\n%s", UsageText().c_str());
    return kExitUsage;
  }
  return RunLoadCommand(*command.options, signals);
}

}  // namespace

// Results, the help and the version go to standard output; errors and the
// live figures to standard error. A system that gives no more memory or
// threads ends the command with a message, never with an abort.
int main(int argc, char** argv) {
  HoldClosedStandardStreams();
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("brennick-cli: out of memory\n", stderr);
  } catch (const std::system_error& e) {
    // A thread or another resource of the system's (std::thread, a lock).
    std::fprintf(stderr, "brennick-cli: the system gave no more threads or resources: %s\n",
                 e.what());
  }
  return kExitResources;
}

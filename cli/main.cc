#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_options.h"
#include "cli/load_command.h"
#include "cli/signal_watch.h"

// Results, the help and the version go to standard output; errors and the
// live figures to standard error.
int main(int argc, char** argv) {
  using namespace brennick;
  SignalWatch signals;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommand command = ParseCommandLine(args);
  if (!command.info.empty()) {
    std::fputs(command.info.c_str(), stdout);
    return 0;
  }
  if (!command.options) {
    std::fprintf(stderr, "brennick-cli: %s\n\n%s", command.error.c_str(), UsageText().c_str());
    return kExitUsage;
  }
  return RunLoadCommand(*command.options, signals);
}

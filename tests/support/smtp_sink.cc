#include "tests/support/smtp_sink.h"

#include <unistd.h>

#include <cstdlib>

namespace brennick::testing {

SmtpSink::SmtpSink(const std::string& extra_option) {
  const auto program = FindProgram("smtp-sink");
  if (!program) return;
  server_ = std::make_unique<PortServer>(
      1,
      [&](const std::vector<std::uint16_t>& ports) {
        std::vector<std::string> argv = {*program, "-c"};
        // It refuses to run as root without a user to switch to.
        if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
        if (!extra_option.empty()) argv.push_back(extra_option);
        argv.push_back("127.0.0.1:" + std::to_string(ports[0]));
        argv.push_back("1024");
        return argv;
      },
      dir_.File("sink.out"));
}

int SmtpSink::StopAndCountMessages() {
  if (!Started()) return -1;
  server_->Stop();
  // The counters line is rewritten in place: "sess=N quit=N mesg=N\r".
  const std::string out = ReadFile(dir_.File("sink.out"));
  const std::size_t at = out.rfind("mesg=");
  if (at == std::string::npos) return 0;
  return std::atoi(out.c_str() + at + 5);
}

}  // namespace brennick::testing

#include "tests/support/smtp_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "net/unique_fd.h"

namespace brennick::testing {
namespace {

bool Accepts(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

}  // namespace

SmtpSink::SmtpSink(const std::string& extra_option) {
  const auto program = FindProgram("smtp-sink");
  if (!program) return;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> ports(20000, 59999);
  // smtp-sink binds its own port: try another one when that one is taken.
  for (int attempt = 0; attempt < 20 && process_ == nullptr; ++attempt) {
    const auto port = static_cast<std::uint16_t>(ports(random));
    std::vector<std::string> argv = {*program, "-c"};
    if (::geteuid() == 0) argv.insert(argv.end(), {"-u", "nobody"});
    if (!extra_option.empty()) argv.push_back(extra_option);
    argv.push_back("127.0.0.1:" + std::to_string(port));
    argv.push_back("1024");
    auto child = std::make_unique<ChildProcess>(argv, dir_.File("sink.out"));
    if (!child->Started()) return;
    // Ready once it accepts; gone means the port was taken.
    for (int wait = 0; wait < 250; ++wait) {
      if (Accepts(port)) {
        port_ = port;
        process_ = std::move(child);
        break;
      }
      if (child->WaitForExit(std::chrono::milliseconds(20))) break;
    }
  }
}

int SmtpSink::StopAndCountMessages() {
  if (!process_) return -1;
  process_->Signal(SIGTERM);
  process_->WaitForExit(std::chrono::seconds(10));
  process_.reset();
  // The counters line is rewritten in place: "sess=N quit=N mesg=N\r".
  const std::string out = ReadFile(dir_.File("sink.out"));
  const std::size_t at = out.rfind("mesg=");
  if (at == std::string::npos) return 0;
  return std::atoi(out.c_str() + at + 5);
}

}  // namespace brennick::testing

#include "tests/faults/private_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>

#include "net/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_up.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {
namespace {

constexpr auto kNftLimit = std::chrono::seconds(30);

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// The namespace's own setting: /proc/sys/net answers for the reader's namespace.
bool SetSysctl(const std::string& name, const std::string& value) {
  std::ofstream file("/proc/sys/net/" + name);
  file << value;
  file.flush();
  return file.good();
}

}  // namespace

PrivateNetwork::PrivateNetwork() {
  if (::geteuid() != 0) {
    failure_ = "the fault suite makes a private network namespace, which needs root";
    return;
  }
  const auto nft = FindProgram("nft");
  if (!nft) {
    failure_ = "nft is missing (Debian's nftables; scripts/setup test installs it)";
    return;
  }
  nft_ = *nft;
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    failure_ = SystemError("unshare(CLONE_NEWNET | CLONE_NEWNS)");
    return;
  }
  // Mounts made from here on (a resolv.conf of the test's) stay in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failure_ = SystemError("making / private to the namespace");
    return;
  }
  if (!BringUpLoopback()) {
    failure_ = SystemError("bringing lo up in the namespace");
    return;
  }
  // Each connection starts from the kernel's defaults, not from what the
  // losses of the ones before taught the route cache.
  if (!SetSysctl("ipv4/tcp_no_metrics_save", "1")) {
    failure_ = SystemError("net.ipv4.tcp_no_metrics_save");
  }
}

bool PrivateNetwork::Apply(const std::string& rules) {
  if (!Made()) return false;
  const TempDir dir;
  const std::string file = dir.Write("faults.nft",
                                     "table inet brennick_faults {\n"
                                     "  counter made {}\n"
                                     "  chain output {\n"
                                     "    type filter hook output priority filter;\n" +
                                         rules +
                                         "  }\n"
                                         "}\n");
  const ProgramRun run = RunProgram({nft_, "-f", file}, {}, kNftLimit);
  if (run.exit_code != 0) {
    failure_ = "nft refused the rules: " + run.output + "\n" + ReadFile(file);
    return false;
  }
  // Connection byte counts (`ct bytes`) need the accounting on; the module
  // that holds the switch is loaded by rules that use it.
  if (rules.find("ct bytes") != std::string::npos &&
      !SetSysctl("netfilter/nf_conntrack_acct", "1")) {
    failure_ = SystemError("net.netfilter.nf_conntrack_acct");
    return false;
  }
  return true;
}

bool PrivateNetwork::Heal() {
  return RunProgram({nft_, "delete", "table", "inet", "brennick_faults"}, {}, kNftLimit)
             .exit_code == 0;
}

long PrivateNetwork::FaultsMade() {
  const ProgramRun run =
      RunProgram({nft_, "list", "counter", "inet", "brennick_faults", "made"}, {}, kNftLimit);
  std::smatch match;
  if (run.exit_code != 0 || !std::regex_search(run.output, match, std::regex("packets ([0-9]+)"))) {
    return -1;
  }
  return std::stol(match[1]);
}

bool PrivateNetwork::SetLocalPortRange(int low, int high) {
  return SetSysctl("ipv4/ip_local_port_range", std::to_string(low) + " " + std::to_string(high));
}

}  // namespace brennick::testing

#include "tests/faults/port_settling.h"

#include <poll.h>

#include <fstream>
#include <sstream>
#include <string>

namespace brennick::testing {
namespace {

// Socket states as /proc/net/tcp writes them.
constexpr int kFinWait2 = 0x05;
constexpr int kTimeWait = 0x06;
constexpr int kClose = 0x07;
constexpr int kListen = 0x0A;

int Port(const std::string& address) {
  const std::size_t colon = address.find(':');
  return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
}

// One look at the namespace's table (the reading process's own).
bool Settled(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the header
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state_text, queues;
    fields >> slot >> local >> remote >> state_text >> queues;
    const int state = std::stoi(state_text, nullptr, 16);
    if (state == kListen || state == kTimeWait || state == kClose) continue;
    if (Port(remote) == port && state != kFinWait2) return false;  // a client's end, not done
    if (Port(local) == port && queues != "00000000:00000000") return false;  // bytes in flight
  }
  return true;
}

}  // namespace

bool WaitUntilPortSettles(std::uint16_t port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A server between reading a request and writing its answer looks idle
  // for an instant: the table must look settled several times in a row.
  int settled_looks = 0;
  while (settled_looks < 5) {
    settled_looks = Settled(port) ? settled_looks + 1 : 0;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ::poll(nullptr, 0, 20);  // the table has no change notification
  }
  return true;
}

}  // namespace brennick::testing

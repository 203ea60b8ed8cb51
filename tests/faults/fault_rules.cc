#include "tests/faults/fault_rules.h"

namespace brennick::testing {
namespace {

constexpr const char* kCount = " counter name made";
// Connection marks, set on a connection's first packet.
constexpr int kResetMark = 1;
constexpr int kBlackHoleMark = 2;
constexpr int kClosedMark = 3;

// `match`, one rule per TCP header length, for the packets that carry
// data: IPv4 length beyond the headers (nft has no payload length of its own).
std::string ForPacketsWithData(const std::string& match, const std::string& action) {
  std::string rules;
  for (int words = 5; words <= 15; ++words) {
    rules.append("    ").append(match).append(" tcp flags & syn == 0 tcp doff ");
    rules.append(std::to_string(words)).append(" ip length > ");
    rules.append(std::to_string(20 + 4 * words)).append(kCount).append(" ").append(action);
    rules.append("\n");
  }
  return rules;
}

std::string MarkOneConnectionIn(int n, int mark, const std::string& port) {
  return "    tcp dport " + port + " ct state new numgen random mod " + std::to_string(n) +
         " 0 ct mark set " + std::to_string(mark) + "\n";
}

}  // namespace

std::string FaultRules(Fault fault, std::uint16_t port_number) {
  const std::string port = std::to_string(port_number);
  switch (fault) {
    case Fault::kDrops:
      return "    tcp dport " + port + " numgen random mod 10 0" + kCount + " drop\n" +
             "    tcp sport " + port + " numgen random mod 10 0" + kCount + " drop\n";
    case Fault::kResetMidway:
      // The client's next packet is refused with a reset to the client; the
      // server's, which then reach a closed socket, get one from its kernel.
      // Resets pass, or the rule would swallow its own.
      return MarkOneConnectionIn(4, kResetMark, port) + "    tcp dport " + port + " ct mark " +
             std::to_string(kResetMark) + " ct bytes > 65536 tcp flags & rst == 0" + kCount +
             " reject with tcp reset\n";
    case Fault::kBlackHole:
      return MarkOneConnectionIn(4, kBlackHoleMark, port) +
             ForPacketsWithData("ct mark " + std::to_string(kBlackHoleMark), "drop");
    case Fault::kLostUntilClose:
      // A FIN opens the way for what its connection still holds.
      return "    tcp dport " + port + " tcp flags & fin == fin ct mark set " +
             std::to_string(kClosedMark) + "\n" +
             ForPacketsWithData("tcp dport " + port + " ct mark != " + std::to_string(kClosedMark),
                                "drop");
    case Fault::kSilentResolver:
      return "";
  }
  return "";
}

}  // namespace brennick::testing

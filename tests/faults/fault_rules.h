#pragma once

#include <cstdint>
#include <string>

namespace brennick::testing {

// The network faults the suite makes, on the server's port.
enum class Fault {
  kDrops,           // one packet in ten lost, each way
  kResetMidway,     // one connection in four reset once 64 KiB have passed
  kBlackHole,       // one connection in four: the handshake passes, no byte of data after
  kLostUntilClose,  // every byte a client sends is lost until it closes
  kSilentResolver,  // no rule: the name server never answers
};

// The rules of `fault` for an output chain (every packet on lo passes it
// once); each packet they drop or reject bumps the counter "made".
std::string FaultRules(Fault fault, std::uint16_t port);

}  // namespace brennick::testing

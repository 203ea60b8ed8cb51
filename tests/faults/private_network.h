#pragma once

#include <string>

namespace brennick::testing {

// Moves the calling process, and every child it starts after, into a
// network and a mount namespace of its own: only its loopback, up, and
// no faults until Apply() makes some with nftables. Needs root.
class PrivateNetwork {
 public:
  PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  bool Made() const { return failure_.empty(); }
  // Why the namespace or its tools are missing, for the test's failure.
  const std::string& Failure() const { return failure_; }

  // Loads `rules`, the body of an output chain that may bump the counter
  // "made"; an empty text for no faults. False, with Failure(), when nft refuses.
  bool Apply(const std::string& rules);
  // Removes the faults: what is still in flight gets through from now on.
  bool Heal();
  // Packets the rules dropped or rejected so far.
  long FaultsMade();
  // The ephemeral ports connects take their local port from, LOW to HIGH.
  bool SetLocalPortRange(int low, int high);

 private:
  std::string nft_;
  std::string failure_;
};

}  // namespace brennick::testing

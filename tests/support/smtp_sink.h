#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/local_servers.h"

namespace brennick::testing {

// Postfix's smtp-sink on a loopback port, for as long as the object lives.
class SmtpSink {
 public:
  // Not Started() when smtp-sink is missing or could not bind any port.
  explicit SmtpSink(const std::string& extra_option = "");
  bool Started() const { return server_ && server_->Started(); }
  std::uint16_t Port() const { return server_->Port(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

  // Ends the sink and returns the messages it received.
  int StopAndCountMessages();

 private:
  TempDir dir_;
  std::unique_ptr<PortServer> server_;
};

}  // namespace brennick::testing

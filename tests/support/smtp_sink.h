#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

// Postfix's smtp-sink on a loopback port, for as long as the object lives.
class SmtpSink {
 public:
  // Not Started() when smtp-sink is missing or could not bind any port.
  explicit SmtpSink(const std::string& extra_option = "");
  bool Started() const { return process_ != nullptr; }
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Ends the sink and returns the messages it received.
  int StopAndCountMessages();

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  std::uint16_t port_ = 0;
};

}  // namespace brennick::testing

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/local_servers.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

// nginx on a loopback port serving /payload, `payload_bytes` long, that
// logs how each response ended: the server's own count of the responses
// it handed over whole. Its sending buffer is small and fixed, so a
// response several times longer cannot be wholly handed to the kernel
// before the client has taken most of it.
class CountingNginx {
 public:
  explicit CountingNginx(std::size_t payload_bytes);
  bool Started() const { return server_ && server_->Started(); }
  std::uint16_t Port() const { return server_->Port(); }

  // Ends nginx and counts the 200 responses sent to their last byte.
  int StopAndCountWholeResponses();

 private:
  TempDir dir_;
  std::size_t payload_bytes_;
  std::unique_ptr<PortServer> server_;
};

}  // namespace brennick::testing

#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tests/support/local_servers.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

// nginx on a loopback port serving /payload, `payload_bytes` long, that
// logs how each response ended: the server's own count of the responses
// it handed over whole. Its sending buffer is small and fixed, so a
// response several times longer cannot be wholly handed to the kernel
// before the client has taken most of it. `bytes_per_second`: each
// response is sent no faster (0: as fast as it goes), so that a run holds
// its connections for a while. `ipv6`: it listens on [::1] too, the same port.
class CountingNginx {
 public:
  explicit CountingNginx(std::size_t payload_bytes, std::size_t bytes_per_second = 0,
                         bool ipv6 = false);
  bool Started() const { return server_ && server_->Started(); }
  std::uint16_t Port() const { return server_->Port(); }

  // Ends nginx and counts the 200 responses sent to their last byte.
  int StopAndCountWholeResponses();
  // After that: those responses by the address they went to.
  std::map<std::string, int> WholeResponsesBySource() const { return by_source_; }

 private:
  TempDir dir_;
  std::size_t payload_bytes_;
  std::unique_ptr<PortServer> server_;
  std::map<std::string, int> by_source_;
};

}  // namespace brennick::testing

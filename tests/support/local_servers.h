#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

// Whether process `pid` itself listens on 127.0.0.1:`port`: another test's
// server that happens to hold the port must not pass for ours.
bool ListensOn(pid_t pid, std::uint16_t port);

// A server program that binds its own ports: started on random loopback
// ports, again on others while a port is taken, ready once `ready_port` accepts.
class PortServer {
 public:
  // `argv_for(ports)` builds the command line for the chosen ports.
  PortServer(
      std::size_t port_count,
      const std::function<std::vector<std::string>(const std::vector<std::uint16_t>&)>& argv_for,
      const std::string& output_path);
  bool Started() const { return process_ != nullptr; }
  std::uint16_t Port(std::size_t i = 0) const { return ports_.at(i); }
  ChildProcess* Process() { return process_.get(); }
  void Stop();

 private:
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::uint16_t> ports_;
};

// A self-signed certificate for localhost, made with the openssl tool; it
// can serve as a test authority.
struct Certificate {
  explicit Certificate(const TempDir& dir);
  // A server's certificate for localhost and 127.0.0.1, signed by `authority`.
  Certificate(const TempDir& dir, const Certificate& authority);
  bool made = false;
  std::string cert;
  std::string key;
};

// nginx on two loopback ports, plain and TLS, serving `root`; /post
// answers any method with 200 once it has read the whole body.
class Nginx {
 public:
  // `log_requests`: each request is a line of AccessLog(): the connection's
  // number, its request number on that connection, method, status and the
  // request's length in bytes (body included).
  // `certificate`: the TLS port's instead of a self-signed one.
  // `tls_directives`: more of the server's directives, such as its TLS
  // versions and session cache. `http2`: both ports speak HTTP/2 only, h2c
  // on the plain one and h2 by ALPN on the TLS one.
  explicit Nginx(const std::string& root, bool log_requests = false,
                 const Certificate* certificate = nullptr, const std::string& tls_directives = "",
                 bool http2 = false);
  bool Started() const { return server_ && server_->Started(); }
  std::uint16_t PlainPort() const { return server_->Port(0); }
  std::uint16_t TlsPort() const { return server_->Port(1); }
  std::string AccessLog() const { return dir_.File("access.log"); }
  // Ends the server; from then on the access log holds every request it served.
  void Stop() {
    if (server_) server_->Stop();
  }

 private:
  TempDir dir_;
  std::unique_ptr<PortServer> server_;
};

// stunnel in front of a plain server: TLS on its own port, plain behind.
class Stunnel {
 public:
  explicit Stunnel(std::uint16_t backend_port);
  bool Started() const { return server_ && server_->Started(); }
  std::uint16_t Port() const { return server_->Port(0); }

 private:
  TempDir dir_;
  std::unique_ptr<PortServer> server_;
};

// Fails the test in CI, skips it elsewhere, when a peer could not be started.
#define BRENNICK_REQUIRE_PEER(started, what)                                       \
  do {                                                                             \
    if (!(started)) {                                                              \
      if (::brennick::testing::RunningInCi()) FAIL() << what " is required in CI"; \
      GTEST_SKIP() << what " is not available";                                    \
    }                                                                              \
  } while (0)

}  // namespace brennick::testing

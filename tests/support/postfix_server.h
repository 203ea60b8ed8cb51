#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/temp_dir.h"

namespace brennick::testing {

struct PostfixOptions {
  bool tls_wrapper = false;    // a second port that speaks TLS from the first byte (smtps)
  bool starttls = false;       // STARTTLS offered on the plain port
  bool auth = false;           // AUTH PLAIN and LOGIN for User() with Password()
  bool auth_required = false;  // mail is relayed only after AUTH (implies `auth`)
  bool helo_required = false;
  bool strict_rfc821_envelopes = false;
  // More "name = value" lines for main.cf, last so that they win.
  std::vector<std::string> main_cf;
};

// A private Postfix on loopback ports: its own configuration and queue in a
// temporary folder, every message discarded, never the system's mail
// service. Stopped by the destructor. Needs root (Postfix's master does).
class PostfixServer {
 public:
  explicit PostfixServer(PostfixOptions options = {});
  PostfixServer(const PostfixServer&) = delete;
  PostfixServer& operator=(const PostfixServer&) = delete;
  ~PostfixServer();

  bool Started() const { return master_.Valid(); }
  std::uint16_t Port() const { return port_; }
  std::uint16_t TlsPort() const { return tls_port_; }  // 0 without `tls_wrapper`
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string TlsAddress() const { return "127.0.0.1:" + std::to_string(tls_port_); }
  // The server's self-signed certificate for localhost (with TLS).
  const std::string& CertificateFile() const { return certificate_.cert; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  // Why it did not start, for the test's message.
  const std::string& Failure() const { return failure_; }

  // The log so far: one line per event, as Postfix writes it.
  std::string Log() const;
  // The log once there were sessions, all of them have ended and every
  // accepted message has left the queue; or as it is when `limit` runs out.
  std::string SettledLog(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Messages delivered (to the discard transport), counted once settled.
  int DeliveredMessages(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  void Stop();

 private:
  bool WriteConfiguration(const PostfixOptions& options);
  bool StartOnPorts(std::uint16_t port, std::uint16_t tls_port);

  TempDir dir_;
  Certificate certificate_;
  std::string user_ = "tester";
  std::string password_;
  std::string failure_;
  std::uint16_t port_ = 0;
  std::uint16_t tls_port_ = 0;
  UniqueFd master_;  // pidfd of the running master
};

// In CI a Postfix that does not start fails the test, elsewhere it skips;
// without root (which Postfix's master needs) it skips everywhere.
#define REQUIRE_POSTFIX(server)                                     \
  do {                                                              \
    if (!(server).Started()) {                                      \
      if (::brennick::testing::RunningInCi() && ::geteuid() == 0) { \
        FAIL() << (server).Failure();                               \
      }                                                             \
      GTEST_SKIP() << (server).Failure();                           \
    }                                                               \
  } while (0)

// Lines of `log` that contain `text`.
int CountLines(const std::string& log, const std::string& text);

}  // namespace brennick::testing

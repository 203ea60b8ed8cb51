#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/unique_fd.h"

namespace brennick::testing {

// One accepted connection, stepped by a test's script. Every byte received
// is recorded, whatever the script reads.
class Peer {
 public:
  explicit Peer(int fd);
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer();

  // The server's half of a TLS handshake with a PEM certificate and key, as
  // after STARTTLS; from then on sends and reads go through TLS, and
  // Received() goes on with the plain text. False when it failed.
  // `max_version` (TLS1_2_VERSION...) caps what it accepts; 0: the library's.
  bool StartTls(const std::string& cert, const std::string& key, int max_version = 0);
  // The name the client sent in the handshake; empty: none.
  std::string ServerName() const;
  // True once the client's TLS close notify has been read.
  bool CloseNotifyRead() const;

  void Send(const std::string& bytes);
  // Bytes up to and including `marker`; false when the client closed or
  // nothing came within `limit`.
  bool ReadUntil(const std::string& marker, std::string* out = nullptr,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
  bool ReadLine(std::string* line = nullptr) { return ReadUntil("\r\n", line); }
  // Reads until the client closes (or `limit`); true when it did close.
  bool ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // One read of whatever has come, waiting up to `limit`; false when the
  // client closed or nothing came.
  bool ReadMore(std::chrono::milliseconds limit);
  bool Closed() const { return closed_; }
  void Close();
  // Aborts with a reset instead of an orderly close.
  void Reset();

  const std::string& Received() const { return received_; }

 private:
  struct Tls;
  UniqueFd fd_;
  std::unique_ptr<Tls> tls_;
  std::string received_;
  std::size_t consumed_ = 0;
  bool closed_ = false;
};

// A loopback TCP server whose port stays bound from construction on. Each
// connection runs `script` on a thread of its own; the transcripts are kept.
class ScriptedServer {
 public:
  using Script = std::function<void(Peer&)>;

  // On 127.0.0.1, or on ::1 when `ipv6`.
  explicit ScriptedServer(Script script, bool ipv6 = false);
  // Bound, but refusing every connect until Listen(): a server that comes up late.
  struct Refusing {};
  ScriptedServer(Script script, Refusing, bool ipv6 = false);
  void Listen();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer();

  std::uint16_t Port() const { return port_; }
  std::string Address() const { return (ipv6_ ? "[::1]:" : "127.0.0.1:") + std::to_string(port_); }

  // Waits until `count` connections have been accepted.
  bool WaitForAccepted(std::size_t count,
                       std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until `count` connections have ended their script.
  bool WaitForConnections(std::size_t count,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));
  // What each ended connection received, in the order they were accepted.
  std::vector<std::string> Transcripts() const;

 private:
  void AcceptLoop();

  Script script_;
  bool ipv6_;
  std::uint16_t port_ = 0;  // before listener_, which sets it
  UniqueFd listener_;
  UniqueFd wake_;
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<std::optional<std::string>> transcripts_;  // by accept order
  std::size_t accepted_ = 0;
  std::size_t ended_ = 0;
};

// A port with nothing listening behind it, for refused connects.
// Holding the bound, non-listening socket keeps the port from being reused.
class RefusingPort {
 public:
  RefusingPort();
  std::uint16_t Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  std::uint16_t port_ = 0;  // before socket_, which sets it
  UniqueFd socket_;
};

}  // namespace brennick::testing

#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "net/cancel_signal.h"
#include "net/custom_win_socket.h"
#include "net/dns_query.h"
#include "net/name_lookup.h"
#include "net/resolver_files.h"
#include "net/source_addresses.h"
#include "net/transport.h"
#include "net/win_socket_stream.h"

namespace brennick {

// What every socket of a run is made with.
struct SocketSettings {
  // Every look-up of a host name, connect, wait, read and write.
  std::int32_t timeout_ms = 60000;
  const CancelSignal* cancel = nullptr;
  // The IPv6 route, and where it looks host names up first, in order.
  bool ipv6 = false;
  std::vector<DnsServer> dns_servers;
  std::int32_t dns_timeout_ms = 5000;
  // The hosts file and resolver configuration; none: the system's.
  std::shared_ptr<const ResolverFiles> resolver_files;
  // A name looked up once for the run; none: every connect looks its name up.
  std::shared_ptr<const KnownName> known_host;
  // The local addresses connections leave from, in turn; none: the route's.
  std::shared_ptr<SourcePool> sources;
};

// A TCP connection: the socket object and the blocking stream over it.
class PlainTransport final : public Transport {
 public:
  explicit PlainTransport(const SocketSettings& settings);
  PlainTransport(const PlainTransport&) = delete;
  PlainTransport& operator=(const PlainTransport&) = delete;
  ~PlainTransport() override { Close(); }

  // OpenConnection, its code given a kind: kOk, kTimedOut, kStopped,
  // kUnresolved (a host name without an address) or kFailed (10049 when
  // no local port or source address was left: see OutOfLocalPorts).
  IoResult Connect(const TransportTarget& target);
  int OsSocket() const { return socket_.OsSocket(); }
  SocketWaiter* Waiter() const { return socket_.Waiter; }

  IoResult Handshake() override { return {}; }
  IoStatus WaitReadable(std::int32_t timeout_ms) override {
    return stream_.WaitReadable(timeout_ms);
  }
  IoResult ReadSome(char* buffer, std::int32_t capacity) override {
    return stream_.ReadSome(buffer, capacity);
  }
  IoResult ReadNow(char* buffer, std::int32_t capacity) override {
    return stream_.ReadNow(buffer, capacity);
  }
  IoResult WriteSome(const char* data, std::int32_t length) override {
    return stream_.WriteSome(data, length);
  }
  bool SendsFiles() const override { return true; }
  IoResult SendFile(int file, std::int64_t* offset, std::int32_t length) override {
    return stream_.SendFileSome(file, offset, length);
  }
  bool ReadWaitsByItself() const override { return true; }
  void SetCork(bool corked) override { socket_.SetCork(corked); }
  bool Movable() const override { return true; }
  void MoveTo(SocketWaiter* waiter) override { socket_.Waiter = waiter; }
  void Close() override {
    if (socket_.IsConnected()) socket_.CloseConnection();
  }
  void Abort() override {
    if (socket_.IsConnected()) socket_.AbortConnection();
  }

 private:
  TCustomWinSocket socket_;
  TWinSocketStream stream_;  // after socket_, which it refers to
};

}  // namespace brennick

#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/cancel_signal.h"
#include "net/dns_query.h"
#include "net/name_lookup.h"
#include "net/socket_waiter.h"
#include "net/source_addresses.h"

namespace brennick {

class ESocketError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kInvalidSocket = -1;
// What a connect ended by the stop signal reports: WSAEINTR, a blocking call
// interrupted.
inline constexpr int kConnectStoppedCode = 10004;

// Notification kinds of the event mask; the empty set means blocking use.
inline constexpr std::uint8_t kEventRead = 1;
inline constexpr std::uint8_t kEventWrite = 2;
inline constexpr std::uint8_t kEventConnect = 16;
inline constexpr std::uint8_t kEventClose = 32;
inline constexpr std::uint8_t kDefaultEventMask =
    kEventRead | kEventWrite | kEventConnect | kEventClose;

// One client TCP connection, used blocking by one client thread.
class TCustomWinSocket {
 public:
  explicit TCustomWinSocket(int handle = kInvalidSocket);
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;
  ~TCustomWinSocket();

  // Only the empty mask (blocking use) is built: the descriptor itself is
  // non-blocking, and every call on it waits with a bound of its own.
  void SetEventMask(std::uint8_t mask) { event_mask_ = mask; }
  std::uint8_t EventMask() const { return event_mask_; }

  // 0 connected; else the WinSock number: 10056 when already connected,
  // 10024 or 10055 when no socket could be made, 10049 when the host name
  // gave no address (NameUnresolved), or when no local port or source
  // address was left, 10060 when ConnectTimeoutMs passed, kConnectStoppedCode
  // on Cancel, during the look-up too. A host name's look-up ends within
  // ConnectTimeoutMs, and so does the connect after it.
  int OpenConnection(const std::string& host_name, const std::string& address,
                     const std::string& service, std::uint16_t port);
  void CloseConnection() { DropConnection(os_socket_); }
  void DropConnection(int handle);
  // Ends the connection with a reset instead of a FIN; unsent bytes are dropped.
  void AbortConnection();

  bool IsConnected() const { return is_connected_; }
  // The last OpenConnection failed because its host name gave no address.
  bool NameUnresolved() const { return name_unresolved_; }
  // While corked, small writes are gathered into full segments; uncorking
  // sends what is left at once.
  void SetCork(bool corked);
  int OsSocket() const { return os_socket_; }

  void LockSocket() { access_lock_.lock(); }
  void UnlockSocket() { access_lock_.unlock(); }

  std::string BindAddress;
  // Where connections leave from, in turn, each bound before its connect
  // with its port left to the connect: each address has a port range of its
  // own. None: the route's address.
  SourcePool* Sources = nullptr;
  // The IPv6 route: on from the transport's setting; a connect may switch it off.
  bool UseIPv6 = false;
  // Where the IPv6 route looks host names up first, each server for at most DnsTimeoutMs.
  std::vector<DnsServer> DnsServers;
  std::int32_t DnsTimeoutMs = 5000;
  // The hosts file and resolver configuration; none: the system's.
  std::shared_ptr<const ResolverFiles> Files;
  // A name looked up once for the run: a connect to it looks up nothing.
  std::shared_ptr<const KnownName> KnownHost;
  const CancelSignal* Cancel = nullptr;
  // Where the connect, the look-ups and the stream's calls wait; none: here.
  SocketWaiter* Waiter = nullptr;
  // The longest a connect waits for the server's answer.
  std::int32_t ConnectTimeoutMs = 60000;
  // The handshake's last ACK is not sent alone but rides on the client's
  // first write: a packet and a wake-up of the server less for each
  // connection. Only for a client that writes first; one that waits for a
  // greeting would hold the server up until the ACK timer fires.
  bool AckWithFirstWrite = false;

  // TCP port of a service name, host order; 0 when unknown.
  static std::uint16_t ResolveServicePort(const std::string& service);
  // A dotted address: 0.0.0.0 when empty for a local address, none (all
  // ones) when it is no address.
  static void FillIPv4Address(sockaddr_in& sa, const std::string& address,
                              const std::string& service, std::uint16_t port, bool for_connect);

 private:
  // Where a connect to `host_name` goes: the run's answer for it, or a
  // look-up bounded by ConnectTimeoutMs.
  LookupAnswer LookUp(const std::string& host_name) const;
  // The rest of a connect that did not complete at once.
  int FinishConnect(int fd, int error) const;

  int os_socket_ = kInvalidSocket;
  bool is_connected_ = false;
  bool name_unresolved_ = false;
  std::uint8_t event_mask_ = kDefaultEventMask;
  std::mutex access_lock_;
};

// Holds a socket object's access lock for one scope.
class SocketLockGuard {
 public:
  explicit SocketLockGuard(TCustomWinSocket& socket) : socket_(socket) { socket_.LockSocket(); }
  SocketLockGuard(const SocketLockGuard&) = delete;
  SocketLockGuard& operator=(const SocketLockGuard&) = delete;
  ~SocketLockGuard() { socket_.UnlockSocket(); }

 private:
  TCustomWinSocket& socket_;
};

}  // namespace brennick

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/unique_fd.h"

namespace brennick::testing {

// DNS messages built byte by byte.
std::string DnsName(const std::string& dotted);
std::string DnsHeader(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                      std::uint16_t answers);
std::string DnsQuestion(const std::string& encoded_name, std::uint16_t type);
std::string DnsRecord(const std::string& encoded_name, std::uint16_t type, const std::string& rdata,
                      std::uint32_t ttl = 60);
std::string Ipv4Rdata(const std::string& text);
std::string Ipv6Rdata(const std::string& text);
std::uint16_t QueryIdOf(const std::string& query);
// The question section of a query, as sent (name, type and class).
std::string QuestionOf(const std::string& query);

// A UDP DNS server on loopback whose answers a test writes: `reply` gets
// each query and returns the datagrams to send back, none for silence. It
// listens on `port` of `address` (0: a port of the system's choice), in the
// network namespace of the thread that makes it.
class ScriptedDnsServer {
 public:
  using Reply = std::function<std::vector<std::string>(const std::string& query)>;

  explicit ScriptedDnsServer(Reply reply, std::uint16_t port = 0,
                             const std::string& address = "127.0.0.1");
  ScriptedDnsServer(const ScriptedDnsServer&) = delete;
  ScriptedDnsServer& operator=(const ScriptedDnsServer&) = delete;
  ~ScriptedDnsServer();

  std::uint16_t Port() const { return port_; }
  std::string Address() const { return address_ + ":" + std::to_string(port_); }
  std::vector<std::string> Queries() const;
  // True once `count` queries have come in, within `limit`.
  bool WaitForQueries(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void Serve();

  Reply reply_;
  std::string address_;
  std::uint16_t port_ = 0;  // before socket_, which sets it
  UniqueFd socket_;
  UniqueFd wake_;
  mutable std::mutex lock_;
  mutable std::condition_variable queried_;
  std::vector<std::string> queries_;
  std::thread server_;
};

}  // namespace brennick::testing

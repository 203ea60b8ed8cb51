#include "tests/support/scripted_dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <stdexcept>

namespace brennick::testing {
namespace {

std::string U16(std::uint16_t value) {
  return {static_cast<char>(value >> 8), static_cast<char>(value & 0xFF)};
}

}  // namespace

std::string DnsName(const std::string& dotted) {
  std::string out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t end = dotted.find('.', start);
    if (end == std::string::npos) end = dotted.size();
    out += static_cast<char>(end - start);
    out += dotted.substr(start, end - start);
    start = end + 1;
  }
  return out + '\0';
}

std::string DnsHeader(std::uint16_t id, std::uint16_t flags, std::uint16_t questions,
                      std::uint16_t answers) {
  return U16(id) + U16(flags) + U16(questions) + U16(answers) + U16(0) + U16(0);
}

std::string DnsQuestion(const std::string& encoded_name, std::uint16_t type) {
  return encoded_name + U16(type) + U16(1);
}

std::string DnsRecord(const std::string& encoded_name, std::uint16_t type, const std::string& rdata,
                      std::uint32_t ttl) {
  return encoded_name + U16(type) + U16(1) + U16(static_cast<std::uint16_t>(ttl >> 16)) +
         U16(static_cast<std::uint16_t>(ttl)) + U16(static_cast<std::uint16_t>(rdata.size())) +
         rdata;
}

std::string Ipv4Rdata(const std::string& text) {
  in_addr address{};
  ::inet_pton(AF_INET, text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 4);
}

std::string Ipv6Rdata(const std::string& text) {
  in6_addr address{};
  ::inet_pton(AF_INET6, text.c_str(), &address);
  return std::string(reinterpret_cast<const char*>(&address), 16);
}

std::uint16_t QueryIdOf(const std::string& query) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(query[0]) << 8 |
                                    static_cast<unsigned char>(query[1]));
}

std::string QuestionOf(const std::string& query) { return query.substr(12); }

ScriptedDnsServer::ScriptedDnsServer(Reply reply, std::uint16_t port, const std::string& address)
    : reply_(std::move(reply)), address_(address), wake_(::eventfd(0, EFD_CLOEXEC)) {
  socket_.Reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
      (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
    throw std::runtime_error("a scripted DNS server listens on loopback only, not " + address);
  }
  if (!socket_.Valid() || ::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    throw std::runtime_error("cannot bind a UDP socket to " + address + ":" + std::to_string(port));
  }
  socklen_t len = sizeof sa;
  ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  server_ = std::thread([this] { Serve(); });
}

ScriptedDnsServer::~ScriptedDnsServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
  server_.join();
}

void ScriptedDnsServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    ::poll(fds, 2, -1);
    if (fds[1].revents != 0) return;
    char buffer[4096];
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(socket_.Get(), buffer, sizeof buffer, 0,
                                 reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    const std::string query(buffer, static_cast<std::size_t>(n));
    {
      std::lock_guard lock(lock_);
      queries_.push_back(query);
    }
    queried_.notify_all();
    for (const std::string& answer : reply_(query)) {
      ::sendto(socket_.Get(), answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_len);
    }
  }
}

std::vector<std::string> ScriptedDnsServer::Queries() const {
  std::lock_guard lock(lock_);
  return queries_;
}

bool ScriptedDnsServer::WaitForQueries(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(lock_);
  return queried_.wait_for(lock, limit, [&] { return queries_.size() >= count; });
}

}  // namespace brennick::testing

#include "tests/support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <stdexcept>

namespace brennick::testing {
namespace {

UniqueFd BoundLoopbackSocket(std::uint16_t& port, bool ipv6 = false, int type = SOCK_STREAM) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (ipv6) {
    auto& sa = reinterpret_cast<sockaddr_in6&>(storage);
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    len = sizeof sa;
  } else {
    auto& sa = reinterpret_cast<sockaddr_in&>(storage);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof sa;
  }
  if (!fd.Valid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&storage), len) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&storage), &len);
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                    : reinterpret_cast<sockaddr_in&>(storage).sin_port);
  return fd;
}

}  // namespace

// A blocking TLS session over the peer's socket.
struct Peer::Tls {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  SSL* session = nullptr;
  bool close_notify = false;
  ~Tls() {
    if (session != nullptr) SSL_free(session);
    SSL_CTX_free(context);
  }
};

Peer::Peer(int fd) : fd_(fd) {}

Peer::~Peer() = default;

bool Peer::StartTls(const std::string& cert, const std::string& key, int max_version) {
  auto tls = std::make_unique<Tls>();
  if (tls->context == nullptr ||
      (max_version != 0 && SSL_CTX_set_max_proto_version(tls->context, max_version) != 1) ||
      SSL_CTX_use_certificate_chain_file(tls->context, cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls->context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return false;
  }
  tls->session = SSL_new(tls->context);
  if (tls->session == nullptr || SSL_set_fd(tls->session, fd_.Get()) != 1 ||
      SSL_accept(tls->session) != 1) {
    return false;
  }
  tls_ = std::move(tls);
  return true;
}

std::string Peer::ServerName() const {
  const char* name =
      tls_ != nullptr ? SSL_get_servername(tls_->session, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name != nullptr ? name : "";
}

bool Peer::CloseNotifyRead() const { return tls_ != nullptr && tls_->close_notify; }

void Peer::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const void* from = bytes.data() + sent;
    const std::size_t left = bytes.size() - sent;
    const ssize_t n = tls_ != nullptr ? SSL_write(tls_->session, from, static_cast<int>(left))
                                      : ::send(fd_.Get(), from, left, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

bool Peer::ReadMore(std::chrono::milliseconds limit) {
  if (closed_) return false;
  pollfd p{fd_.Get(), POLLIN, 0};
  const bool buffered = tls_ != nullptr && SSL_pending(tls_->session) > 0;
  if (!buffered && ::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
  char buffer[65536];
  ssize_t n = 0;
  if (tls_ != nullptr) {
    n = SSL_read(tls_->session, buffer, sizeof buffer);
    if (n <= 0 && SSL_get_error(tls_->session, static_cast<int>(n)) == SSL_ERROR_ZERO_RETURN) {
      tls_->close_notify = true;
    }
    // A record without application data (a session ticket): nothing yet.
    if (n <= 0 && SSL_get_error(tls_->session, static_cast<int>(n)) == SSL_ERROR_WANT_READ) {
      return true;
    }
  } else {
    n = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
  }
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  received_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

bool Peer::ReadUntil(const std::string& marker, std::string* out, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t at = received_.find(marker, consumed_);
    if (at != std::string::npos) {
      const std::size_t end = at + marker.size();
      if (out != nullptr) *out = received_.substr(consumed_, end - consumed_);
      consumed_ = end;
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadMore(left)) return false;
  }
}

bool Peer::ReadToClose(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!closed_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    ReadMore(left);
  }
  consumed_ = received_.size();
  return true;
}

void Peer::Close() {
  if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_WR);
}

void Peer::Reset() {
  const linger hard{1, 0};
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  fd_.Reset();
  closed_ = true;
}

ScriptedServer::ScriptedServer(Script script, bool ipv6)
    : ScriptedServer(std::move(script), Refusing{}, ipv6) {
  Listen();
}

ScriptedServer::ScriptedServer(Script script, Refusing, bool ipv6)
    : script_(std::move(script)),
      ipv6_(ipv6),
      listener_(BoundLoopbackSocket(port_, ipv6)),
      wake_(::eventfd(0, EFD_CLOEXEC)) {}

void ScriptedServer::Listen() {
  if (::listen(listener_.Get(), 1024) != 0) throw std::runtime_error("listen failed");
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ScriptedServer::~ScriptedServer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(wake_.Get(), &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& worker : workers_) worker.join();
}

void ScriptedServer::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno == EINTR) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Every Send of a script leaves as a segment of its own.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(lock_);
    const std::size_t index = accepted_++;
    transcripts_.emplace_back();
    changed_.notify_all();
    workers_.emplace_back([this, fd, index] {
      Peer peer(fd);
      try {
        script_(peer);
      } catch (...) {
      }
      // Drain what the client still sends, so the transcript is whole.
      peer.ReadToClose(std::chrono::seconds(10));
      std::lock_guard hold(lock_);
      transcripts_[index] = peer.Received();
      ++ended_;
      changed_.notify_all();
    });
  }
}

bool ScriptedServer::WaitForAccepted(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, limit, [&] { return accepted_ >= count; });
}

bool ScriptedServer::WaitForConnections(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(lock_);
  return changed_.wait_for(lock, limit, [&] { return ended_ >= count; });
}

std::vector<std::string> ScriptedServer::Transcripts() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> ended;
  for (const std::optional<std::string>& transcript : transcripts_) {
    if (transcript) ended.push_back(*transcript);
  }
  return ended;
}

RefusingPort::RefusingPort() : socket_(BoundLoopbackSocket(port_)) {}

}  // namespace brennick::testing

#include "cli/metrics_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brennick {
namespace {

using Clock = std::chrono::steady_clock;

std::string Reply(std::string_view status, std::string_view type, const std::string& body,
                  std::string_view extra = {}) {
  std::string head = "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                     std::string(extra) + "Connection: close\r\n\r\n";
  return head + body;
}

std::string Plain(std::string_view status, std::string_view extra = {}) {
  return Reply(status, "text/plain; charset=utf-8", std::string(status.substr(4)) + "\n", extra);
}

bool SameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The value of header `name`, or empty.
std::string_view Header(std::string_view request, std::string_view name) {
  std::size_t at = request.find('\n');
  while (at != std::string_view::npos && at + 1 < request.size()) {
    const std::size_t end = request.find('\n', at + 1);
    std::string_view line =
        request.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameLetters(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      return value;
    }
    at = end;
  }
  return {};
}

// Where a request's header ends, or npos while it has not.
std::size_t HeaderEnd(const std::string& in) {
  const std::size_t crlf = in.find("\r\n\r\n");
  if (crlf != std::string::npos) return crlf + 4;
  const std::size_t lf = in.find("\n\n");
  return lf == std::string::npos ? lf : lf + 2;
}

}  // namespace

struct MetricsServer::Connection {
  UniqueFd fd;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t sent = 0;
};

void MetricsServer::GiveUpOldest(std::vector<Connection>& connections) {
  const auto waiting = std::find_if(connections.begin(), connections.end(),
                                    [](const Connection& c) { return c.out.empty(); });
  connections.erase(waiting != connections.end() ? waiting : connections.begin());
}

std::optional<std::string> ParseListenAddress(const std::string& text, ListenAddress& out) {
  const std::string usage = "'" + text +
                            "' is not ADDRESS:PORT with a numeric address "
                            "(127.0.0.1:9464, [::1]:9464, or :9464 for every interface)";
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return usage;
  std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5 ||
      !std::all_of(port_text.begin(), port_text.end(),
                   [](char c) { return c >= '0' && c <= '9'; })) {
    return usage;
  }
  const long port = std::stol(port_text);
  if (port < 1 || port > 65535) return "'" + text + "': the port must be from 1 to 65535";
  out = ListenAddress{};
  if (host.empty()) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out.address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof v6;
    return std::nullopt;
  }
  if (host.front() == '[' && host.back() == ']' && host.size() > 2) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(out.address);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6.sin6_addr) != 1) {
      return usage;
    }
    out.length = sizeof v6;
    return std::nullopt;
  }
  auto& v4 = reinterpret_cast<sockaddr_in&>(out.address);
  v4.sin_family = AF_INET;
  v4.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return usage;
  out.length = sizeof v4;
  return std::nullopt;
}

std::string MetricsReply(std::string_view request, const MetricsServer::Page& page) {
  const std::size_t line_end = request.find_first_of("\r\n");
  const std::string_view line = request.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1.")) {
    return Plain("400 Bad Request");
  }
  const std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  target = target.substr(0, target.find('?'));
  if (target != "/metrics") return Plain("404 Not Found");
  if (method != "GET") return Plain("405 Method Not Allowed", "Allow: GET\r\n");
  const MetricsFormat format = FormatForAccept(Header(request, "Accept"));
  return Reply("200 OK", ContentType(format), page(format));
}

std::unique_ptr<MetricsServer> MetricsServer::Listen(const std::string& address, Page page,
                                                     std::string& error) {
  ListenAddress where;
  if (auto problem = ParseListenAddress(address, where)) {
    error = "--metrics-listen " + *problem;
    return nullptr;
  }
  const int family = where.address.ss_family;
  UniqueFd listener(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!listener.Valid() && family == AF_INET6 &&
      IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(where.address).sin6_addr)) {
    // ":PORT" on a host without IPv6: every IPv4 interface.
    const std::uint16_t port = reinterpret_cast<const sockaddr_in6&>(where.address).sin6_port;
    where = ListenAddress{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(where.address);
    v4.sin_family = AF_INET;
    v4.sin_port = port;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    where.length = sizeof v4;
    listener.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  }
  const int on = 1;
  const int off = 0;
  if (listener.Valid()) {
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (where.address.ss_family == AF_INET6) {
      ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    }
  }
  if (!listener.Valid() ||
      ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&where.address), where.length) !=
          0 ||
      ::listen(listener.Get(), SOMAXCONN) != 0) {
    const int why = errno;
    error = "--metrics-listen '" + address + "': cannot listen there: " + std::strerror(why);
    if (why == EADDRINUSE) error += " (another program holds the port)";
    return nullptr;
  }
  return std::unique_ptr<MetricsServer>(new MetricsServer(std::move(listener), std::move(page)));
}

MetricsServer::MetricsServer(UniqueFd listener, Page page)
    : listener_(std::move(listener)), page_(std::move(page)), thread_([this] { Serve(); }) {}

MetricsServer::~MetricsServer() {
  stop_.Raise();
  thread_.join();
}

void MetricsServer::Serve() {
  std::vector<Connection> connections;
  std::vector<pollfd> polled;
  // Out of descriptors with no connection of its own to give up: the
  // listener rests a moment rather than wake the loop at once again.
  Clock::time_point listen_again{};
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::erase_if(connections,
                  [now](const Connection& c) { return !c.fd.Valid() || now >= c.deadline; });
    const bool listening = now >= listen_again;
    polled.clear();
    polled.push_back({stop_.Fd(), POLLIN, 0});
    polled.push_back({listening ? listener_.Get() : -1, POLLIN, 0});
    Clock::time_point next = listening ? now + kAnswerTime : listen_again;
    for (const Connection& c : connections) {
      polled.push_back({c.fd.Get(), static_cast<short>(c.out.empty() ? POLLIN : POLLOUT), 0});
      next = std::min(next, c.deadline);
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    if (::poll(polled.data(), polled.size(), static_cast<int>(wait)) < 0 && errno != EINTR) return;
    if ((polled[0].revents & POLLIN) != 0) return;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (polled[i + 2].revents != 0) Advance(connections[i]);
    }
    if ((polled[1].revents & POLLIN) != 0 && !AcceptWaiting(connections)) {
      listen_again = Clock::now() + kRequestTime / 10;
    }
  }
}

void MetricsServer::Advance(Connection& c) const {
  if (c.out.empty()) {
    char buffer[2048];
    const ssize_t n = ::recv(c.fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) {
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) c.fd.Reset();
      return;
    }
    c.in.append(buffer, static_cast<std::size_t>(n));
    const std::size_t end = HeaderEnd(c.in);
    if (end != std::string::npos && end <= kMostRequestBytes) {
      c.out = MetricsReply(std::string_view(c.in).substr(0, end), page_);
    } else if (c.in.size() > kMostRequestBytes) {
      c.out = Plain("431 Request Header Fields Too Large");
    }
    if (c.out.empty()) return;
    c.in = std::string();
    c.deadline = Clock::now() + kAnswerTime;
  }
  const ssize_t n = ::send(c.fd.Get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
  if (n < 0) {
    if (errno != EAGAIN && errno != EINTR) c.fd.Reset();
    return;
  }
  c.sent += static_cast<std::size_t>(n);
  if (c.sent == c.out.size()) {
    ::shutdown(c.fd.Get(), SHUT_WR);
    c.fd.Reset();
  }
}

bool MetricsServer::AcceptWaiting(std::vector<Connection>& connections) const {
  // No more at a time than there are places, so that the loop turns.
  for (std::size_t taken = 0; taken < kMostConnections; ++taken) {
    UniqueFd accepted(::accept4(listener_.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!accepted.Valid()) {
      if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return true;
      if (connections.empty()) return false;
      GiveUpOldest(connections);
      continue;
    }
    // Only once there is a newcomer: a place is never given up for none.
    if (connections.size() >= kMostConnections) GiveUpOldest(connections);
    connections.push_back({std::move(accepted), Clock::now() + kRequestTime, {}, {}, 0});
  }
  return true;
}

}  // namespace brennick

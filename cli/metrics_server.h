#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cli/metrics_text.h"
#include "net/cancel_signal.h"
#include "net/unique_fd.h"

namespace brennick {

// A numeric listening address: a.b.c.d:PORT, [ipv6]:PORT, or :PORT for
// every interface. Why the text is not one, or none.
struct ListenAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};
std::optional<std::string> ParseListenAddress(const std::string& text, ListenAddress& out);

// GET /metrics over HTTP/1.1 on a thread of its own, so that a scrape,
// however slow, never waits on nor holds up the clients. Every request
// gets one answer and the connection is closed after it; a connection
// that does not send its request within a few seconds is dropped.
class MetricsServer {
 public:
  // The page in the format asked for, from figures published elsewhere:
  // called on the server's thread.
  using Page = std::function<std::string(MetricsFormat)>;

  // Listening, or none with `error` saying why (the address, a port in use).
  static std::unique_ptr<MetricsServer> Listen(const std::string& address, Page page,
                                               std::string& error);
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;
  ~MetricsServer();

  static constexpr std::size_t kMostRequestBytes = 8192;
  static constexpr std::size_t kMostConnections = 16;
  static constexpr std::chrono::milliseconds kConnectionTime{10000};

 private:
  MetricsServer(UniqueFd listener, Page page);
  void Serve();

  UniqueFd listener_;
  Page page_;
  CancelSignal stop_;
  // Last, so that it starts with everything it uses made.
  std::thread thread_;
};

// The answer to one request, whole (exposed for tests): `request` is
// everything up to the blank line that ends its header.
std::string MetricsReply(std::string_view request, const MetricsServer::Page& page);

}  // namespace brennick

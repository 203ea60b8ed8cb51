#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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
// gets one answer and the connection is closed after it. A connection
// that has not sent its request within a second is closed, and when all
// the places are taken a new connection takes the oldest one's that is
// still waiting for its request: no crowd of idle connections keeps a
// scraper out, and the server never holds more than kMostConnections.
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
  static constexpr std::size_t kMostConnections = 64;
  // From the connect to the end of the request's header.
  static constexpr std::chrono::milliseconds kRequestTime{1000};
  // From the request to the last byte of the answer taken.
  static constexpr std::chrono::milliseconds kAnswerTime{10000};

 private:
  struct Connection;

  MetricsServer(UniqueFd listener, Page page);
  void Serve();
  // Reads the request, or writes the answer, as far as the connection takes.
  void Advance(Connection& c) const;
  // Takes the connections waiting; false when out of descriptors with
  // none of its own to give up.
  bool AcceptWaiting(std::vector<Connection>& connections) const;
  // Makes a place: the oldest connection still waiting for its request
  // goes, else the oldest of all.
  static void GiveUpOldest(std::vector<Connection>& connections);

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

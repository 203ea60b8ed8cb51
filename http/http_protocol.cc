#include "http/http_protocol.h"

#include <algorithm>

#include "http/http2_client_thread.h"
#include "http/http_client_thread.h"

namespace brennick {
namespace {

// A plain connection that carries request after request costs its loop a
// few microseconds an item: a loop keeps busy with more of them. A
// connection for one item keeps its loop's processor busy with the
// connection itself.
constexpr std::int32_t kPlainPersistentClientsPerLoop = 17;

constexpr std::uint16_t kPort = 80;
constexpr std::uint16_t kTlsPort = 443;

bool Http1Chosen(const EngineOptions& options) { return !options.http.http2; }
bool Http2Chosen(const EngineOptions& options) { return options.http.http2; }

std::int32_t Http1PlainClientsPerLoop(const EngineOptions& options) {
  return options.http.keep_alive ? kPlainPersistentClientsPerLoop : kClientsPerLoop;
}
// Streams in flight share their connection's reads and writes: a loop with
// ten streams a connection serves ten times the connections before it is
// busy (bench/run: 50 connections of 10 or 100 streams cost half the CPU an
// item on one loop that they cost on three).
std::int32_t Http2PlainClientsPerLoop(const EngineOptions& options) {
  constexpr std::int32_t kMostStreamsCounted = 64;
  return kPlainPersistentClientsPerLoop * std::clamp(options.http.streams, 1, kMostStreamsCounted);
}

std::unique_ptr<FiberTask> MakeHttp1Client(SessionHost& host, const ClientArgs& args) {
  return std::make_unique<THTTPClientThread>(host, args);
}
std::unique_ptr<FiberTask> MakeHttp2Client(SessionHost& host, const ClientArgs& args) {
  return std::make_unique<THTTP2ClientThread>(host, args);
}

}  // namespace

Protocol Http1Protocol() {
  return Protocol{.name = "HTTP/1",
                  .kind = TestKind::kHttp,
                  .chosen = &Http1Chosen,
                  .port = kPort,
                  .tls_port = kTlsPort,
                  .plain_clients_per_loop = &Http1PlainClientsPerLoop,
                  .make = &MakeHttp1Client};
}

Protocol Http2Protocol() {
  return Protocol{.name = "HTTP/2",
                  .kind = TestKind::kHttp,
                  .chosen = &Http2Chosen,
                  .port = kPort,
                  .tls_port = kTlsPort,
                  .plain_clients_per_loop = &Http2PlainClientsPerLoop,
                  .make = &MakeHttp2Client};
}

}  // namespace brennick

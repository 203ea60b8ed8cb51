#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "net/custom_win_socket.h"
#include "net/dns_query.h"
#include "net/win_socket_error.h"
#include "net/win_socket_stream.h"
#include "runtime/event_loop.h"
#include "runtime/fiber_task.h"
#include "runtime/thread_cache.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tls/socket_transport_factory.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedDnsServer;
using testing::ScriptedServer;
using testing::TempDir;

class OnFiber final : public FiberTask {
 public:
  explicit OnFiber(std::function<void(EventLoop&)> body) : body_(std::move(body)) {}
  void Run(WorkerStorage& storage) override { body_(*storage.Loop()); }

 private:
  const std::function<void(EventLoop&)> body_;
};

// A connect to a name whose server never answers waits on its own fiber,
// within its time-out, while the other clients of the same loop go on.
TEST(NameLookupOnALoop, OtherClientsGoOnWhileALookUpWaits) {
  constexpr std::int32_t kTimeoutMs = 1000;
  constexpr int kOthers = 3;
  ScriptedDnsServer dns([](const std::string&) { return std::vector<std::string>{}; });
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); });
  TempDir dir;
  const auto files = std::make_shared<const ResolverFiles>(ResolverFiles{
      dir.Write("hosts", ""),
      dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n"),
      dns.Port()});
  std::mutex lock;
  std::condition_variable changed;
  std::optional<int> lookup_code;
  int others_done = 0;
  int others_done_before_the_lookup_ended = -1;
  const auto start = std::chrono::steady_clock::now();
  {
    EventLoop loop;
    loop.Post(std::make_unique<OnFiber>([&](EventLoop& own) {
      TCustomWinSocket socket;
      socket.SetEventMask(0);
      socket.Waiter = &own;
      socket.Files = files;
      socket.ConnectTimeoutMs = kTimeoutMs;
      const int code = socket.OpenConnection("slow.brennick.test", "", "", 80);
      std::lock_guard hold(lock);
      lookup_code = code;
      others_done_before_the_lookup_ended = others_done;
      changed.notify_all();
    }));
    // The query is out: the look-up waits, and the loop runs the others.
    ASSERT_TRUE(dns.WaitForQueries(1, std::chrono::seconds(10)));
    for (int i = 0; i < kOthers; ++i) {
      loop.Post(std::make_unique<OnFiber>([&](EventLoop& own) {
        TCustomWinSocket socket;
        socket.SetEventMask(0);
        socket.Waiter = &own;
        if (socket.OpenConnection("", "127.0.0.1", "", server.Port()) != 0) return;
        TWinSocketStream stream(socket, 10000);
        char greeting[2];
        if (stream.ReadSome(greeting, 2).bytes != 2) return;
        std::lock_guard hold(lock);
        others_done += 1;
      }));
    }
    std::unique_lock hold(lock);
    ASSERT_TRUE(
        changed.wait_for(hold, std::chrono::seconds(10), [&] { return lookup_code.has_value(); }));
  }
  EXPECT_EQ(*lookup_code, kWsaEAddrNotAvail);
  EXPECT_EQ(others_done_before_the_lookup_ended, kOthers);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10 * kTimeoutMs));
  EXPECT_EQ(dns.Queries().size(), 1u);
}

// The window's start gives each client its own look-up of the page's host,
// on its fiber, where the command line looks the name up once before the run.
TEST(NameLookupOnALoop, TheWindowsRunLooksTheHostUpAtEachClientStart) {
  ScriptedDnsServer dns([](const std::string& q) {
    return std::vector<std::string>{
        testing::DnsHeader(testing::QueryIdOf(q), 0x8180, 1, 1) + testing::QuestionOf(q) +
        testing::DnsRecord(std::string("\xc0\x0c", 2), kDnsTypeA, testing::Ipv4Rdata("127.0.0.1"))};
  });
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  SocketSettings settings;
  settings.timeout_ms = 5000;
  settings.resolver_files = std::make_shared<const ResolverFiles>(ResolverFiles{
      dir.Write("hosts", ""), dir.Write("resolv.conf", "nameserver 127.0.0.1\n"), dns.Port()});
  EngineOptions options = testing::EngineRun::Options(5000);
  options.use_tls = false;
  options.loops = 1;
  options.transport_factory = std::make_shared<SocketTransportFactory>(settings, nullptr);
  testing::EngineRun run(options);
  run.StartHttp("web.brennick.test:" + std::to_string(web.Port()), "/", 3);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Finished, 3);
  EXPECT_EQ(run.counters().Failed, 0);
  EXPECT_EQ(dns.Queries().size(), 3u);
  for (const std::string& request : web.Transcripts()) {
    EXPECT_NE(request.find("Host: web.brennick.test:"), std::string::npos) << request;
  }
}

}  // namespace
}  // namespace brennick

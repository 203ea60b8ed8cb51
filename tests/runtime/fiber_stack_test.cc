#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/client_thread.h"
#include "engine/engine.h"
#include "runtime/event_loop.h"
#include "runtime/fiber.h"
#include "runtime/fiber_task.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"

namespace brennick {
namespace {

using testing::Certificate;
using testing::EngineRun;
using testing::Peer;
using testing::ScriptedDnsServer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

// kClientStackBytes holds at least this many times the deepest use measured
// on the paths below.
constexpr std::size_t kStackMargin = 4;

const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(FiberStacks, DeepestUseIsWhatTheDeepestFrameTouched) {
#ifdef BRENNICK_SANITIZED
  GTEST_SKIP() << "the address sanitizer may keep frames off the stack";
#endif
  constexpr std::size_t kFrame = 40 << 10;
  FiberContext own;
  struct Body {
    FiberContext* own;
    FiberContext* fiber;
  } body{&own, nullptr};
  FiberContext fiber(
      256 << 10,
      [](void* arg) {
        auto& b = *static_cast<Body*>(arg);
        volatile char frame[kFrame];
        frame[0] = 1;  // the lowest address of the frame
        if (frame[0] == 1) b.fiber->ExitTo(*b.own);
        std::abort();
      },
      &body);
  body.fiber = &fiber;
  own.SwitchTo(fiber);
  const std::size_t deepest = fiber.DeepestStackUse();
  EXPECT_GE(deepest, kFrame);
  EXPECT_LT(deepest, kFrame + (8 << 10));
}

// The deepest stack any fiber of the run's one loop has used, asked on the loop.
std::size_t DeepestFiberStack(Engine& engine) {
  struct Measure final : FiberTask {
    std::promise<std::size_t> deepest;
    void Run(WorkerStorage& storage) override {
      deepest.set_value(storage.Loop()->DeepestStackUse());
    }
  };
  auto task = std::make_unique<Measure>();
  std::future<std::size_t> deepest = task->deepest.get_future();
  EngineTestAccess::Loops(engine)->PostToFirst(std::move(task));
  EXPECT_EQ(deepest.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return deepest.get();
}

struct PathRow {
  const char* name;
  // Runs a few items of the path on one loop; true when they all succeeded.
  std::function<bool(const TempDir&, const Certificate&)> run;
};

void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

EngineOptions OneLoop() {
  EngineOptions options = EngineRun::Options(5000);
  options.loops = 1;
  return options;
}

class FiberStackUseTest : public ::testing::TestWithParam<PathRow> {};

// Each path's items, then the deepest any of their fibers went: the stack's
// size is set from these figures, with its margin.
TEST_P(FiberStackUseTest, StaysWellWithinTheClientStack) {
  TempDir dir;
  Certificate certificate(dir);
  ASSERT_TRUE(certificate.made);
  ASSERT_TRUE(GetParam().run(dir, certificate));
}

std::size_t Report(const char* path, std::size_t deepest) {
  std::printf("deepest fiber stack, %s: %zu bytes of %zu\n", path, deepest, kClientStackBytes);
  return deepest;
}

bool SmtpRun(const TempDir& dir, const Certificate& certificate, bool smtps) {
  SmtpReplies replies;
  replies.cert = certificate.cert;
  replies.key = certificate.key;
  replies.batch_envelope = true;
  replies.quit = "221 bye\r\n";
  ScriptedServer server([replies, smtps](Peer& peer) {
    if (smtps && !peer.StartTls(replies.cert, replies.key)) return;
    SmtpDialogue(peer, replies);
  });
  EngineOptions options = OneLoop();
  options.smtp.ehlo = true;
  options.smtp.starttls = !smtps;
  options.smtp.pipelining = true;
  options.smtp.auth = smtps ? SmtpAuthMechanism::kLogin : SmtpAuthMechanism::kPlain;
  options.smtp.user = "user";
  options.smtp.password = "s3cr3t-pw";
  EngineRun run(options);
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", "Subject: t\r\n\r\nbody\r\n"), 4);
  page.MaxEdit = "2";
  page.SSLSMTP = smtps;
  run.Start(page);
  if (!run.Finish()) return false;
  const std::size_t deepest = Report(smtps ? "SMTPS, AUTH LOGIN" : "STARTTLS, AUTH, pipelining",
                                     DeepestFiberStack(run.engine()));
  EXPECT_LE(deepest * kStackMargin, kClientStackBytes);
  return run.engine().Statistics().Count(OutcomeKind::kFinished) == 4;
}

bool HttpRun(const std::string& host, bool tls, const Certificate& certificate, bool ipv6,
             const std::function<void(EngineOptions&)>& edit, const char* path) {
  ScriptedServer server(
      [&certificate, tls](Peer& peer) {
        if (tls && !peer.StartTls(certificate.cert, certificate.key)) return;
        peer.ReadUntil("\r\n\r\n");
        peer.Send(kResponse);
        peer.Close();
      },
      ipv6);
  EngineOptions options = OneLoop();
  options.ipv6_default = ipv6;
  if (edit) edit(options);
  EngineRun run(options);
  const std::string port = server.Address().substr(server.Address().rfind(':'));
  run.StartHttp(host + port, "/", 4, 2, tls);
  if (!run.Finish()) return false;
  const std::size_t deepest = Report(path, DeepestFiberStack(run.engine()));
  EXPECT_LE(deepest * kStackMargin, kClientStackBytes);
  return run.engine().Statistics().Count(OutcomeKind::kFinished) == 4;
}

// Answers every AAAA query with ::1.
ScriptedDnsServer::Reply Loopback6() {
  return [](const std::string& q) {
    constexpr std::uint16_t kAaaa = 28;
    const std::string pointer("\xc0\x0c", 2);
    return std::vector<std::string>{testing::DnsHeader(testing::QueryIdOf(q), 0x8180, 1, 1) +
                                    testing::QuestionOf(q) +
                                    testing::DnsRecord(pointer, kAaaa, testing::Ipv6Rdata("::1"))};
  };
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FiberStackUseTest,
    ::testing::Values(
        PathRow{"SmtpStartTlsAuthPipelining",
                [](const TempDir& dir, const Certificate& c) { return SmtpRun(dir, c, false); }},
        PathRow{"SmtpsAuthLogin",
                [](const TempDir& dir, const Certificate& c) { return SmtpRun(dir, c, true); }},
        PathRow{"HttpOverTls",
                [](const TempDir&, const Certificate& c) {
                  return HttpRun("127.0.0.1", true, c, false, {}, "HTTP over TLS");
                }},
        PathRow{"HttpOverTlsVerifiedByName",
                [](const TempDir&, const Certificate& c) {
                  return HttpRun(
                      "localhost", true, c, false,
                      [&c](EngineOptions& o) {
                        o.tls_client.verify = true;
                        o.tls_client.ca_file = c.cert;
                      },
                      "the system's name look-up, HTTP over TLS, the chain verified");
                }},
        PathRow{"NameLookedUpByDnsServer",
                [](const TempDir&, const Certificate& c) {
                  ScriptedDnsServer dns(Loopback6());
                  return HttpRun(
                      "stack.test", true, c, true,
                      [&dns](EngineOptions& o) { o.dns_server_list = dns.Address(); },
                      "AAAA look-up, then HTTP over TLS");
                }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/smtp_sink.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::MessageBytes;
using testing::Nginx;
using testing::SmtpSink;
using testing::Stunnel;
using testing::TempDir;

constexpr std::size_t kFileBytes = std::size_t{100} * 1024;

struct HttpRun {
  std::int32_t finished;
  std::int32_t http_errors;
  std::int64_t bytes;
};

HttpRun Get(std::uint16_t port, bool tls, int count, int threads) {
  EngineRun run(20000);
  run.StartHttp("localhost:" + std::to_string(port), "/file.bin", count, threads, tls);
  EXPECT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  return {run.counters().Finished, run.counters().HttpErrors, run.counters().Bytes};
}

class NginxTest : public ::testing::TestWithParam<bool> {};

TEST_P(NginxTest, EveryResponseIsCountedWhole) {
  const bool tls = GetParam();
  TempDir root;
  root.Write("file.bin", std::string(kFileBytes, 'n'));
  Nginx nginx(root.Path());
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  const std::uint16_t port = tls ? nginx.TlsPort() : nginx.PlainPort();

  const HttpRun one = Get(port, tls, 1, 1);
  ASSERT_EQ(one.finished, 1);
  ASSERT_EQ(one.http_errors, 0);
  ASSERT_GT(one.bytes, static_cast<std::int64_t>(kFileBytes));  // the header block and the body

  const HttpRun many = Get(port, tls, 300, 40);
  EXPECT_EQ(many.finished, 300);
  EXPECT_EQ(many.http_errors, 0);
  EXPECT_EQ(many.bytes, 300 * one.bytes);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, NginxTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

TEST(SmtpOverTls, ThePlanIsDeliveredThroughStunnel) {
  SmtpSink sink;
  BRENNICK_REQUIRE_PEER(sink.Started(), "smtp-sink");
  Stunnel stunnel(sink.Port());
  BRENNICK_REQUIRE_PEER(stunnel.Started(), "stunnel4");
  TempDir dir;
  EngineRun run(20000);
  SmtpPage page = run.Page("localhost:" + std::to_string(stunnel.Port()),
                           dir.Write("25k.dat", MessageBytes(std::size_t{25} * 1024)), 60);
  page.MaxEdit = "20";
  page.SendHELO = true;
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(60)));
  EXPECT_EQ(run.counters().Finished, 60);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(sink.StopAndCountMessages(), 60);
}

TEST(SmtpOverTls, AHandshakeWithAPlainServerFailsWithoutCountingAFailure) {
  SmtpSink sink;
  BRENNICK_REQUIRE_PEER(sink.Started(), "smtp-sink");
  TempDir dir;
  EngineRun run(5000);
  SmtpPage page = run.Page(sink.Address(), dir.Write("m.eml", "x"), 3);
  page.MaxEdit = "3";
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(30)));
  EXPECT_EQ(run.counters().Started, 3);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(sink.StopAndCountMessages(), 0);
}

TEST(SmtpOverTls, WithoutTheLibraryEveryTlsItemFailsAtTheSessionLevel) {
  testing::ScriptedServer server([](testing::Peer& peer) { testing::SmtpDialogue(peer); });
  EngineOptions options = EngineRun::Options(2000);
  options.tls_files = {"libbrennick-missing.so.9", "libbrennick-missing.so.8"};
  EngineRun run(options);
  EXPECT_EQ(run.engine().TLS(), nullptr);
  TempDir dir;
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", "x"), 1);
  page.SSLSMTP = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.Transcripts().front(), "");  // nothing was sent, in the clear or not
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);

  page.SSLSMTP = false;  // the rest of the program works on
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Finished, 1);
}

}  // namespace
}  // namespace brennick

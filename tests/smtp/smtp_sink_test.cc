#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/smtp_sink.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::MessageBytes;
using testing::SmtpSink;
using testing::TempDir;

TEST(SmtpSink, TheDesignPlanIsDeliveredInFull) {
  SmtpSink sink;
  if (!sink.Started()) {
    if (testing::RunningInCi()) FAIL() << "smtp-sink is required in CI";
    GTEST_SKIP() << "smtp-sink is not installed";
  }
  TempDir dir;
  EngineRun run(20000);
  SmtpPage page = run.Page(sink.Address(), dir.Write("1k.dat", MessageBytes(1024)), 350);
  page.FileEdit25 = dir.Write("25k.dat", MessageBytes(std::size_t{25} * 1024));
  page.FileCount25 = "100";
  page.FileEdit500 = dir.Write("500k.dat", MessageBytes(std::size_t{500} * 1024));
  page.FileCount500 = "50";
  page.MaxEdit = "40";
  page.SendHELO = true;
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(120)));

  EXPECT_EQ(run.counters().Target, 500);
  EXPECT_EQ(run.counters().Finished, 500);
  EXPECT_EQ(run.counters().Started, 500);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  const std::int64_t body_bytes = 350 * 1024 + 100 * 25 * 1024 + 50 * 500 * 1024;
  EXPECT_GT(run.counters().Bytes, body_bytes);
  EXPECT_EQ(sink.StopAndCountMessages(), 500);
}

}  // namespace
}  // namespace brennick

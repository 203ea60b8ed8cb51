// A protocol of the test's own on the connection every session runs on: a
// session that only says what it says and takes what it hears, while its
// connection waits, reads and ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/client_thread.h"
#include "runtime/thread_cache.h"
#include "tests/support/fake_host.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using testing::FakeHost;
using testing::FaultScript;
using testing::FaultTransportFactory;

constexpr std::string_view kPing = "PING\r\n";

// One PING a connection at a time, each item done by its PONG line.
class PingClient final : public TClientThread {
 public:
  PingClient(SessionHost& host, const ClientArgs& args)
      : TClientThread(host, args, TestKind::kHttp, Phase::kRequest) {}

  // Each read then takes this long of the run's clock.
  void ReadsTake(FakeHost& host, std::chrono::microseconds each) {
    clocked_by_ = &host;
    each_read_ = each;
  }

 protected:
  void OnConnect() override {}
  void SubmitRequest() override {
    if (asked_) return;
    asked_ = true;
    deadline_ = ReplyDeadline();
    WriteAll(kPing.data(), kPing.size(), false);
    outcome_.Enter(Phase::kHeader);
  }
  void OnRead(const char* data, std::size_t length) override {
    if (clocked_by_ != nullptr) clocked_by_->AdvanceClock(each_read_);
    reply_.append(data, length);
    const std::size_t end = reply_.find("\r\n");
    if (end == std::string::npos) return;
    // What came after the line is not this item's.
    Unread(reply_.size() - end - 2);
    reply_.clear();
    asked_ = false;
    outcome_.Finish();
    if (EndCurrentItem(FinishedItem{}, true, Phase::kRequest)) return;
    AbortSession();
    EndClient();
  }
  void OnWrite() override {}
  void Terminate() override { AbortSession(); }
  std::size_t MaxConcurrentStreams() const override { return 1; }
  Clock::TimePoint Deadline() const override { return deadline_; }
  std::int32_t ReadBytes() const override { return 3; }

 private:
  std::string reply_;
  bool asked_ = false;
  Clock::TimePoint deadline_ = Clock::TimePoint::max();
  FakeHost* clocked_by_ = nullptr;
  std::chrono::microseconds each_read_{0};
};

EngineOptions PingOptions() {
  EngineOptions options;
  options.client_timeout_ms = 1000;
  options.failed_items_finish = true;
  return options;
}

ClientArgs PingArgs() {
  ClientArgs args;
  args.Test = TestKind::kHttp;
  args.HostName = "ping.example.test";
  args.Address = "192.0.2.1";
  args.Port = 7;
  return args;
}

struct DriverCase {
  const char* name;
  FaultScript script;
  int more_items;
  std::vector<OutcomeKind> outcomes;
  // Each item's own bytes, both ways.
  std::vector<std::int64_t> bytes;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class SessionDriver : public ::testing::TestWithParam<DriverCase> {};

TEST_P(SessionDriver, TheConnectionWaitsReadsAndEndsForItsSession) {
  const DriverCase& c = GetParam();
  const EngineOptions options = PingOptions();
  auto transports = std::make_shared<FaultTransportFactory>(c.script);
  FakeHost host(options, transports);
  for (int i = 0; i < c.more_items; ++i) host.items.push_back("next");
  const ClientArgs args = PingArgs();
  {
    PingClient client(host, args);
    WorkerStorage storage;
    client.Run(storage);
  }
  std::vector<OutcomeKind> outcomes;
  std::vector<std::int64_t> bytes;
  for (const ItemOutcome& outcome : host.outcomes) {
    outcomes.push_back(outcome.kind);
    bytes.push_back(outcome.bytes);
  }
  EXPECT_EQ(outcomes, c.outcomes);
  EXPECT_EQ(bytes, c.bytes);
  EXPECT_EQ(host.finished.size(), c.outcomes.size());
  EXPECT_EQ(host.alive, 0);
  EXPECT_EQ(host.successors, 1);
  EXPECT_TRUE(transports->AllClosed());
}

// Every read is filled and more is always there: only the deadline can end
// the item, and it must, long before the peer runs out.
TEST(SessionDriverTest, APeerThatNeverPausesMeetsTheSessionsDeadline) {
  const EngineOptions options = PingOptions();
  FaultScript script;
  script.steps.push_back({std::string(kPing), std::string(100'000, 'x')});
  FakeHost host(options, std::make_shared<FaultTransportFactory>(script));
  const ClientArgs args = PingArgs();
  {
    PingClient client(host, args);
    client.ReadsTake(host, std::chrono::milliseconds(1));
    WorkerStorage storage;
    client.Run(storage);
  }
  ASSERT_EQ(host.outcomes.size(), 1U);
  EXPECT_EQ(host.outcomes[0].kind, OutcomeKind::kTimedOut);
  // About a thousand reads of three bytes, not the whole.
  EXPECT_LT(host.outcomes[0].bytes, 10'000);
}

FaultScript Pongs(int count, const std::string& pong = "PONG\r\n") {
  FaultScript script;
  for (int i = 0; i < count; ++i) script.steps.push_back({std::string(kPing), pong});
  return script;
}

FaultScript Silent() {
  FaultScript script = Pongs(2);
  script.silent_step = 1;
  return script;
}

FaultScript ClosesAfterOne() {
  FaultScript script = Pongs(1);
  script.close_at_end = true;
  return script;
}

using K = OutcomeKind;
INSTANTIATE_TEST_SUITE_P(Driver, SessionDriver,
                         ::testing::Values(
                             // Replies come in reads of three bytes: the line is whole across them.
                             DriverCase{"EachReplyEndsItsItem",
                                        Pongs(3),
                                        2,
                                        {K::kFinished, K::kFinished, K::kFinished},
                                        {12, 12, 12}},
                             DriverCase{"BytesPastTheReplyCountAsNeverRead",
                                        Pongs(1, "PONG\r\nextra"),
                                        0,
                                        {K::kFinished},
                                        {12}},
                             DriverCase{"ASilentPeerTimesOutAtTheSessionsDeadline",
                                        Silent(),
                                        1,
                                        {K::kFinished, K::kTimedOut},
                                        {12, 6}},
                             DriverCase{"APeerThatClosesEndsTheItemInFlight",
                                        ClosesAfterOne(),
                                        1,
                                        {K::kFinished, K::kClosedEarly},
                                        {12, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

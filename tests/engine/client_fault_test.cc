#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::FaultScript;
using testing::FaultTransportFactory;
using testing::MessageBytes;
using testing::TempDir;

// Where a client's own code throws, as a bug or a failed allocation would.
enum class Throws { kOpen, kWrite, kRead, kClose };

// What is thrown: a standard exception, or anything at all.
[[noreturn]] void Throw(bool standard) {
  if (standard) throw std::runtime_error("a client's bug");
  throw 42;
}

// A fault transport whose one call of a kind throws; the others go through.
class ThrowingTransport final : public Transport {
 public:
  ThrowingTransport(std::unique_ptr<Transport> inner, Throws at, bool standard)
      : inner_(std::move(inner)), at_(at), standard_(standard) {}
  IoResult Handshake() override { return inner_->Handshake(); }
  IoStatus WaitReadable(std::int32_t timeout_ms) override {
    return inner_->WaitReadable(timeout_ms);
  }
  IoResult ReadSome(char* buffer, std::int32_t capacity) override {
    Maybe(Throws::kRead);
    return inner_->ReadSome(buffer, capacity);
  }
  IoResult WriteSome(const char* data, std::int32_t length) override {
    Maybe(Throws::kWrite);
    return inner_->WriteSome(data, length);
  }
  bool ReadWaitsByItself() const override { return inner_->ReadWaitsByItself(); }
  void SetCork(bool corked) override { inner_->SetCork(corked); }
  // The connection is closed all the same: by the inner transport's end.
  void Close() override { Maybe(Throws::kClose); }

 private:
  void Maybe(Throws here) {
    if (here != at_ || thrown_) return;
    thrown_ = true;
    Throw(standard_);
  }

  std::unique_ptr<Transport> inner_;
  const Throws at_;
  const bool standard_;
  bool thrown_ = false;
};

// The second connection's client throws once at `at`; the others are clean.
class ThrowingFactory final : public TransportFactory {
 public:
  ThrowingFactory(std::shared_ptr<FaultTransportFactory> inner, Throws at, bool standard)
      : inner_(std::move(inner)), at_(at), standard_(standard) {}
  ConnectResult Open(const TransportTarget& target) override {
    const bool faulty = opens_.fetch_add(1) == 1;
    if (faulty && at_ == Throws::kOpen) Throw(standard_);
    ConnectResult opened = inner_->Open(target);
    if (faulty && opened.transport != nullptr) {
      opened.transport =
          std::make_unique<ThrowingTransport>(std::move(opened.transport), at_, standard_);
    }
    return opened;
  }

 private:
  const std::shared_ptr<FaultTransportFactory> inner_;
  const Throws at_;
  const bool standard_;
  std::atomic<int> opens_{0};
};

FaultScript SmtpPeer() {
  FaultScript script;
  script.steps = {{"", "220 ready\r\n"},
                  {"\r\n", "250 sender ok\r\n"},
                  {"\r\n", "250 recipient ok\r\n"},
                  {"\r\n", "354 go ahead\r\n"},
                  {"\r\n.\r\n", "250 queued\r\n"}};
  return script;
}

struct FaultRow {
  const char* name;
  Throws at;
  bool standard;
};

void PrintTo(const FaultRow& row, std::ostream* os) { *os << row.name; }

class ClientFaultTest : public ::testing::TestWithParam<std::tuple<FaultRow, ClientExecution>> {};

TEST_P(ClientFaultTest, EndsThatItemAsInternalAndTheRunGoesOn) {
  const auto& [row, execution] = GetParam();
  auto clean = std::make_shared<FaultTransportFactory>(SmtpPeer());
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = std::make_shared<ThrowingFactory>(clean, row.at, row.standard);
  options.execution = execution;
  options.failed_items_finish = true;
  EngineRun run(options);
  TempDir dir;
  SmtpPage page = run.Page("mail.example.test", dir.Write("m.eml", MessageBytes(2000)), 3);
  page.MaxEdit = "1";
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(10)));

  EXPECT_EQ(run.counters().Started, 3);
  EXPECT_EQ(run.counters().Finished, 3);
  EXPECT_EQ(run.counters().Failed, 1);
  EXPECT_EQ(run.counters().Active, 0);
  const StatisticsSnapshot stats = run.engine().Statistics();
  EXPECT_EQ(stats.Count(OutcomeKind::kInternal), 1u);
  EXPECT_EQ(stats.Count(OutcomeKind::kFinished), 2u);
  ASSERT_EQ(stats.errors.size(), 1u);
  EXPECT_EQ(OutcomeKindName(stats.errors.begin()->first.kind), "internal");
  EXPECT_TRUE(clean->AllClosed());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ClientFaultTest,
    ::testing::Combine(::testing::Values(FaultRow{"ConnectThrows", Throws::kOpen, true},
                                         FaultRow{"WriteThrows", Throws::kWrite, true},
                                         FaultRow{"ReadThrowsAnything", Throws::kRead, false},
                                         FaultRow{"CloseThrows", Throws::kClose, true}),
                       ::testing::Values(ClientExecution::kLoops, ClientExecution::kThreads)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == ClientExecution::kLoops ? "OnALoop" : "OnAThread");
    });

// More stack than the system can map: every fiber or thread is refused.
constexpr std::size_t kNoSuchStack = std::size_t{1} << 50;

class DispatchFailureTest : public ::testing::TestWithParam<ClientExecution> {};

TEST_P(DispatchFailureTest, IsCountedAndItsItemFailsSoThatTheRunEnds) {
  auto transports = std::make_shared<FaultTransportFactory>(SmtpPeer());
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  options.execution = GetParam();
  options.failed_items_finish = true;
  options.client_stack_bytes = kNoSuchStack;
  EngineRun run(options);
  TempDir dir;
  SmtpPage page = run.Page("mail.example.test", dir.Write("m.eml", MessageBytes(100)), 5);
  page.MaxEdit = "2";
  run.Start(page);
  ASSERT_TRUE(run.Finish(std::chrono::seconds(10)));
  // The run settles: no client is left to start another.
  ASSERT_TRUE(run.engine().Settled().Raised());

  // Each slot of the fill-up was tried once; its item failed, and nothing ran.
  EXPECT_EQ(run.engine().Totals().dispatch_failures, 2);
  EXPECT_EQ(run.counters().Started, 2);
  EXPECT_EQ(run.counters().Finished, 2);
  EXPECT_EQ(run.counters().Failed, 2);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.engine().Statistics().Count(OutcomeKind::kInternal), 2u);
  EXPECT_EQ(transports->Opens(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Execution, DispatchFailureTest,
                         ::testing::Values(ClientExecution::kLoops, ClientExecution::kThreads),
                         [](const auto& info) {
                           return info.param == ClientExecution::kLoops ? "OnTheLoops"
                                                                        : "OnThreads";
                         });

}  // namespace
}  // namespace brennick

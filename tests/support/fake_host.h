#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/session_host.h"
#include "engine/shared_files.h"
#include "tests/support/fake_clock.h"

namespace brennick::testing {

// A run without an engine: it hands a session the items it holds, one
// after another, and keeps all the session reports, so that a session's
// whole conversation with its run can be read back.
class FakeHost final : public SessionHost {
 public:
  FakeHost(EngineOptions options, std::shared_ptr<TransportFactory> transports);

  const brennick::Clock& Clock() const override { return clock_; }
  const EngineOptions& Options() const override { return options_; }
  TransportFactory& Transports() const override { return *transports_; }
  SharedFiles& MessageFiles() override { return files_; }
  TSMTPConnection ConnectionTemplate() const override { return smtp_template; }
  bool Stopping() const override { return false; }
  bool ConnectFailureLimitReached() const override { return false; }
  std::optional<brennick::Clock::TimePoint> StartWindowEnd() const override { return std::nullopt; }
  void ClientBorn() override { alive += 1; }
  void ClientGone() override { alive -= 1; }
  void AddBytes(std::int64_t count, const PlanSlot&) override { bytes += count; }
  void AddTraffic(std::int64_t, std::int64_t) override {}
  void CountHandshake(bool was_resumed) override;
  void ConnectionOpened() override { opened += 1; }
  void ConnectionClosed() override { closed += 1; }
  void ConnectFailed(int code, const PlanSlot&) override { connect_failures.push_back(code); }
  void NothingServed(const PlanSlot&) override { nothing_served += 1; }
  void MessageFileFailed(const std::string& file, int, const PlanSlot&) override {
    unopened.push_back(file);
  }
  void Record(const ItemOutcome& outcome) override { outcomes.push_back(outcome); }
  std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                 const FinishedItem& item) override;
  void CountFinished(const PlanSlot& slot, const FinishedItem& item) override;
  void CountAbandoned(const PlanSlot& slot) override { abandoned.push_back(slot.position); }
  std::optional<ContinuedItem> ClaimAlongside(TestKind kind, const PlanSlot& slot) override;
  void TakePlace(PlanSlot& slot) override { slot.alongside = false; }
  void DispatchFailed(TestKind, const PlanSlot& slot, bool) noexcept override {
    abandoned.push_back(slot.position);
  }
  StartResult StartSuccessor(TestKind, const PlanSlot&, WorkerStorage*,
                             std::shared_ptr<TLSSavedSession>) override;
  void Backoff(std::int32_t, WorkerStorage*) override { backoffs += 1; }
  std::int32_t RefusalBackoffMs() override { return 10; }

  void AdvanceClock(std::chrono::microseconds by) { clock_.Advance(by); }

  // The items still to hand out, in order; each gets the next plan position.
  std::deque<std::string> items;
  TSMTPConnection smtp_template;

  // What the session reported.
  std::vector<ItemOutcome> outcomes;
  // The plan positions counted finished, in order, and how.
  std::vector<std::int32_t> finished;
  std::vector<FinishedItem> finished_as;
  std::vector<std::int32_t> abandoned;
  std::vector<int> connect_failures;
  std::vector<std::string> unopened;
  std::int64_t bytes = 0;
  int alive = 0;
  int opened = 0;
  int closed = 0;
  int handshakes = 0;
  int resumed = 0;
  int nothing_served = 0;
  int successors = 0;
  int backoffs = 0;

 private:
  std::optional<ContinuedItem> Next(bool alongside);

  FakeClock clock_;
  const EngineOptions options_;
  const std::shared_ptr<TransportFactory> transports_;
  SharedFiles files_;
  std::int32_t next_position_ = 1;
};

}  // namespace brennick::testing

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/session_host.h"

namespace brennick {

class Engine;

// The engine as its sessions see it: the few calls of SessionHost, each
// passed on to the engine's parts.
class EngineHost final : public SessionHost {
 public:
  explicit EngineHost(Engine& engine) : engine_(engine) {}

  const brennick::Clock& Clock() const override;
  const EngineOptions& Options() const override;
  TransportFactory& Transports() const override;
  SharedFiles& MessageFiles() override;
  TSMTPConnection ConnectionTemplate() const override;
  bool Stopping() const override;
  bool ConnectFailureLimitReached() const override;
  std::optional<brennick::Clock::TimePoint> StartWindowEnd() const override;
  void ClientBorn() override;
  void ClientGone() override;
  void AddBytes(std::int64_t bytes, const PlanSlot& slot) override;
  void AddTraffic(std::int64_t sent, std::int64_t received) override;
  void CountHandshake(bool resumed) override;
  void ConnectionOpened() override;
  void ConnectionClosed() override;
  void ConnectFailed(int code, const PlanSlot& slot) override;
  void NothingServed(const PlanSlot& slot) override;
  void MessageFileFailed(const std::string& file, int error, const PlanSlot& slot) override;
  void Record(const ItemOutcome& outcome) override;
  std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                 const FinishedItem& item) override;
  void CountFinished(const PlanSlot& slot, const FinishedItem& item) override;
  void CountAbandoned(const PlanSlot& slot) override;
  std::optional<ContinuedItem> ClaimAlongside(TestKind kind, const PlanSlot& slot) override;
  void TakePlace(PlanSlot& slot) override;
  void DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept override;
  StartResult StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller,
                             std::shared_ptr<TLSSavedSession> saved) override;
  void Backoff(std::int32_t ms, WorkerStorage* caller) override;
  std::int32_t RefusalBackoffMs() override;

 private:
  Engine& engine_;
};

}  // namespace brennick

#include "engine/engine_host.h"

#include <utility>

#include "engine/engine.h"

namespace brennick {

const brennick::Clock& EngineHost::Clock() const { return engine_.Clock(); }
const EngineOptions& EngineHost::Options() const { return engine_.Options(); }
TransportFactory& EngineHost::Transports() const { return engine_.Transports(); }
SharedFiles& EngineHost::MessageFiles() { return engine_.MessageFiles(); }
TSMTPConnection EngineHost::ConnectionTemplate() const { return engine_.ConnectionTemplate(); }
bool EngineHost::Stopping() const { return engine_.Stopping(); }
bool EngineHost::ConnectFailureLimitReached() const { return engine_.ConnectFailureLimitReached(); }

std::optional<brennick::Clock::TimePoint> EngineHost::StartWindowEnd() const {
  return engine_.StartWindowEnd();
}

void EngineHost::ClientBorn() { engine_.ClientBorn(); }
void EngineHost::ClientGone() { engine_.ClientGone(); }

void EngineHost::AddBytes(std::int64_t bytes, const PlanSlot& slot) {
  engine_.AddBytes(bytes, slot);
}

void EngineHost::AddTraffic(std::int64_t sent, std::int64_t received) {
  engine_.AddTraffic(sent, received);
}

void EngineHost::CountHandshake(bool resumed) { engine_.CountHandshake(resumed); }
void EngineHost::ConnectionOpened() { engine_.ConnectionOpened(); }
void EngineHost::ConnectionClosed() { engine_.ConnectionClosed(); }
void EngineHost::ConnectFailed(int code, const PlanSlot& slot) {
  engine_.ConnectFailed(code, slot);
}
void EngineHost::NothingServed(const PlanSlot& slot) { engine_.NothingServed(slot); }

void EngineHost::MessageFileFailed(const std::string& file, int error, const PlanSlot& slot) {
  engine_.MessageFileFailed(file, error, slot);
}

void EngineHost::Record(const ItemOutcome& outcome) { engine_.Record(outcome); }

std::optional<ContinuedItem> EngineHost::FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                           const FinishedItem& item) {
  return engine_.FinishAndContinue(kind, slot, item);
}

void EngineHost::CountFinished(const PlanSlot& slot, const FinishedItem& item) {
  engine_.CountFinished(slot, item);
}

void EngineHost::CountAbandoned(const PlanSlot& slot) { engine_.CountAbandoned(slot); }

std::optional<ContinuedItem> EngineHost::ClaimAlongside(TestKind kind, const PlanSlot& slot) {
  return engine_.ClaimAlongside(kind, slot);
}

void EngineHost::TakePlace(PlanSlot& slot) { engine_.TakePlace(slot); }

void EngineHost::DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept {
  engine_.DispatchFailed(kind, slot, in_statistics);
}

StartResult EngineHost::StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller,
                                       std::shared_ptr<TLSSavedSession> saved) {
  return engine_.StartSuccessor(kind, slot, caller, std::move(saved));
}

void EngineHost::Backoff(std::int32_t ms, WorkerStorage* caller) { engine_.Backoff(ms, caller); }
std::int32_t EngineHost::RefusalBackoffMs() { return engine_.RefusalBackoffMs(); }

}  // namespace brennick

#include "tests/support/fake_host.h"

#include <utility>

namespace brennick::testing {

FakeHost::FakeHost(EngineOptions options, std::shared_ptr<TransportFactory> transports)
    : options_(std::move(options)), transports_(std::move(transports)) {}

void FakeHost::CountHandshake(bool was_resumed) {
  handshakes += 1;
  if (was_resumed) resumed += 1;
}

std::optional<ContinuedItem> FakeHost::FinishAndContinue(TestKind, const PlanSlot& slot,
                                                         const FinishedItem& item) {
  CountFinished(slot, item);
  return Next(slot.alongside);
}

void FakeHost::CountFinished(const PlanSlot& slot, const FinishedItem& item) {
  finished.push_back(slot.position);
  finished_as.push_back(item);
}

std::optional<ContinuedItem> FakeHost::ClaimAlongside(TestKind, const PlanSlot&) {
  return Next(true);
}

StartResult FakeHost::StartSuccessor(TestKind, const PlanSlot&, WorkerStorage*,
                                     std::shared_ptr<TLSSavedSession>) {
  successors += 1;
  return StartResult::kNothingLeft;
}

std::optional<ContinuedItem> FakeHost::Next(bool alongside) {
  if (items.empty()) return std::nullopt;
  ContinuedItem next{items.front(), PlanSlot{next_position_++, 0, alongside}, true};
  items.pop_front();
  return next;
}

}  // namespace brennick::testing

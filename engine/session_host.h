#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine_options.h"
#include "engine/item_claim.h"
#include "net/clock.h"
#include "net/transport.h"
#include "plan/run_state.h"
#include "stats/item_outcome.h"

namespace brennick {

class SharedFiles;
class TLSSavedSession;
class WorkerStorage;

// All a session asks of its run: the engine is one host, a test's fake
// another. Every report names the item's plan slot: a client belongs to the
// round that started it, and nothing it reports counts in a later one.
class SessionHost {
 public:
  SessionHost() = default;
  SessionHost(const SessionHost&) = delete;
  SessionHost& operator=(const SessionHost&) = delete;
  virtual ~SessionHost() = default;

  // What the run is.
  virtual const brennick::Clock& Clock() const = 0;
  virtual const EngineOptions& Options() const = 0;
  virtual TransportFactory& Transports() const = 0;
  // Where sessions open their message files.
  virtual SharedFiles& MessageFiles() = 0;
  // A copy of the SMTP connection's template, for a session about to start.
  virtual TSMTPConnection ConnectionTemplate() const = 0;
  virtual bool Stopping() const = 0;
  // True once the failed connects in a row reached their limit.
  virtual bool ConnectFailureLimitReached() const = 0;
  // When a run with a duration starts its last item; none without one.
  virtual std::optional<brennick::Clock::TimePoint> StartWindowEnd() const = 0;

  // A client alive, from its making to its end.
  virtual void ClientBorn() = 0;
  virtual void ClientGone() = 0;

  // What the connection did.
  virtual void AddBytes(std::int64_t bytes, const PlanSlot& slot) = 0;
  // Everything written to and read from the connection (above TLS), as it goes.
  virtual void AddTraffic(std::int64_t sent, std::int64_t received) = 0;
  virtual void CountHandshake(bool resumed) = 0;
  virtual void ConnectionOpened() = 0;
  virtual void ConnectionClosed() = 0;
  // The connect failed with `code`: the item goes back to the plan.
  virtual void ConnectFailed(int code, const PlanSlot& slot) = 0;
  // The connection's server served none of its items: no progress.
  virtual void NothingServed(const PlanSlot& slot) = 0;
  virtual void MessageFileFailed(const std::string& file, int error, const PlanSlot& slot) = 0;

  // How an item ended, for the statistics.
  virtual void Record(const ItemOutcome& outcome) = 0;
  // A completed item counted; the next one, started at once in the item's
  // place, when the run has one for this connection.
  virtual std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                         const FinishedItem& item) = 0;
  virtual void CountFinished(const PlanSlot& slot, const FinishedItem& item) = 0;
  // An item that ends without completing.
  virtual void CountAbandoned(const PlanSlot& slot) = 0;
  // One more item beside those on the connection (HTTP/2 streams).
  virtual std::optional<ContinuedItem> ClaimAlongside(TestKind kind, const PlanSlot& slot) = 0;
  // `slot`, claimed alongside, now holds its connection's place.
  virtual void TakePlace(PlanSlot& slot) = 0;
  // A client that never ran: its item fails, or is dropped as the window has it.
  virtual void DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept = 0;
  // The client is done: another starts in its place.
  virtual StartResult StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller,
                                     std::shared_ptr<TLSSavedSession> saved) = 0;
  // The client waits `ms` before its next connection, unless the run ends first.
  virtual void Backoff(std::int32_t ms, WorkerStorage* caller) = 0;
  // A refused connect: how long its successor waits (see ride_out_refusals).
  virtual std::int32_t RefusalBackoffMs() = 0;

  // The end of an item, the same for every session: its outcome goes to the
  // statistics (when `outcome` is given), then the item is counted; with
  // `want_next`, the connection is handed the run's next item, if it has one.
  std::optional<ContinuedItem> EndItem(TestKind kind, const PlanSlot& slot,
                                       const ItemOutcome* outcome, const FinishedItem& item,
                                       bool want_next) {
    if (outcome != nullptr) Record(*outcome);
    if (want_next) return FinishAndContinue(kind, slot, item);
    CountFinished(slot, item);
    return std::nullopt;
  }
};

// Counts one client alive for as long as it exists.
class ClientLifetime {
 public:
  explicit ClientLifetime(SessionHost& host) : host_(host) { host_.ClientBorn(); }
  ClientLifetime(const ClientLifetime&) = delete;
  ClientLifetime& operator=(const ClientLifetime&) = delete;
  ~ClientLifetime() { host_.ClientGone(); }

 private:
  SessionHost& host_;
};

}  // namespace brennick

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/alive_gauge.h"
#include "engine/dispatcher.h"
#include "engine/engine_host.h"
#include "engine/engine_options.h"
#include "engine/item_claim.h"
#include "engine/lifetimes.h"
#include "engine/paced_starts.h"
#include "engine/pacer.h"
#include "engine/run_front.h"
#include "engine/run_tally.h"
#include "engine/shared_files.h"
#include "net/cancel_signal.h"
#include "net/clock.h"
#include "net/dns_query.h"
#include "net/transport.h"
#include "plan/live_values.h"
#include "plan/run_state.h"
#include "runtime/client_loops.h"
#include "runtime/thread_cache.h"
#include "stats/item_outcome.h"
#include "stats/run_statistics.h"
#include "tls/tls_library.h"
#include "tls/tls_session.h"

namespace brennick {

// The process-wide state of a load run: its dispatcher, its pacer and the
// lives it waits for, behind one object. Client threads keep a reference;
// the destructor stops them and waits until all are gone.
class Engine {
 public:
  explicit Engine(const LiveValues& live, EngineOptions options = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  CounterValues Counters() const { return dispatcher_.Tally().Values(); }
  bool InfiniteMode() const { return infinite_mode_; }
  void SetInfiniteMode(bool on) { infinite_mode_ = on; }

  // One step of a start operation: changes the run's parameters and the
  // SMTP connection template under CounterLock, as clients read them there.
  void Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change) {
    dispatcher_.Configure(change);
  }
  void SetTarget(std::int32_t target) { dispatcher_.SetTarget(target); }
  // A copy of the template, for a session about to start.
  TSMTPConnection ConnectionTemplate() const { return dispatcher_.ConnectionTemplate(); }
  std::size_t FolderItemCount() const { return dispatcher_.FolderItemCount(); }

  // The counter part of ClearButtonClick: a new run begins.
  void ResetCounters() { dispatcher_.ResetCounters(); }

  // Calls the dispatcher up to the thread limit, letting the front end's
  // events through after each start; ends early once nothing is left.
  void FillClients(TestKind kind, RunFront& front);
  // `caller`: the storage of the client thread that asks, if one does. An
  // open-loop run starts its items by its schedule only.
  // `saved`: the TLS session of the caller's connections, for its successor to resume.
  StartResult StartNextClient(TestKind kind, WorkerStorage* caller = nullptr,
                              std::shared_ptr<TLSSavedSession> saved = nullptr) {
    return dispatcher_.StartNextClient(kind, caller, std::move(saved));
  }
  // As StartNextClient, for the client whose item held `slot`: a client of
  // an earlier run starts nothing in a later one.
  StartResult StartSuccessor(TestKind kind, const PlanSlot& slot, WorkerStorage* caller = nullptr,
                             std::shared_ptr<TLSSavedSession> saved = nullptr) {
    return dispatcher_.StartSuccessor(kind, slot, caller, std::move(saved));
  }
  // True once this run's time for starting items is over.
  bool StartWindowClosed() const { return dispatcher_.StartWindowClosed(); }
  std::optional<brennick::Clock::TimePoint> StartWindowEnd() const {
    return dispatcher_.StartWindowEnd();
  }
  PacingFigures Pacing() const { return pacer_.Figures(); }

  // What sessions report, each of the item that holds `slot`: a client
  // belongs to the run that started it, and once another run has begun,
  // nothing it reports counts. Bytes written count as they go.
  void AddBytes(std::int64_t bytes, const PlanSlot& slot) {
    dispatcher_.Tally().AddBytes(bytes, slot.generation);
  }
  void AddTraffic(std::int64_t sent, std::int64_t received) {
    dispatcher_.Tally().AddTraffic(sent, received);
  }
  void CountHandshake(bool resumed) { dispatcher_.Tally().CountHandshake(resumed); }
  // Called by a client whose connection attempt failed with `code`.
  void ConnectFailed(int code, const PlanSlot& slot) { dispatcher_.ConnectFailed(code, slot); }
  // Failed connects of this run since an item last finished.
  std::int32_t ConnectFailuresInARow() const { return dispatcher_.Tally().ConnectFailuresInARow(); }
  // Refused connects of this run: not socket failures, yet no progress.
  std::int32_t RefusedConnects() const { return dispatcher_.Tally().RefusedConnects(); }
  // True once this run's failures in a row reached the limit: it then
  // starts nothing more, and stays so until ResetCounters.
  bool ConnectFailureLimitReached() const { return dispatcher_.ConnectFailureLimitReached(); }
  // A completed item: Finished up, Active down; an HTTP item adds the bytes
  // it received and whether its response was an error.
  void CountFinished(const PlanSlot& slot, const FinishedItem& item = {}) {
    dispatcher_.CountFinished(slot, item);
  }
  // A completed item, counted as CountFinished counts it, whose client
  // would go on with another item on the same connection: that item is
  // started at once in the client's own slot under the thread limit, so no
  // other client can take the slot in between. None when the run has no
  // more items, stops, or is an open loop (its schedule starts every item);
  // then Active went down as with CountFinished.
  std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const PlanSlot& slot,
                                                 const FinishedItem& item = {}) {
    return dispatcher_.FinishAndContinue(kind, slot, item);
  }
  // See Dispatcher::ClaimAlongside.
  std::optional<ContinuedItem> ClaimAlongside(TestKind kind, const PlanSlot& slot) {
    return dispatcher_.ClaimAlongside(kind, slot);
  }
  // An item that ends without completing: Active down.
  void CountAbandoned(const PlanSlot& slot) { dispatcher_.CountAbandoned(slot); }
  // See Dispatcher::TakePlace, NothingServed and Backoff.
  void TakePlace(PlanSlot& slot) { dispatcher_.TakePlace(slot); }
  void NothingServed(const PlanSlot& slot) { dispatcher_.NothingServed(slot); }
  void Backoff(std::int32_t ms, WorkerStorage* caller) { dispatcher_.Backoff(ms, caller); }
  void ConnectionOpened() {
    dispatcher_.Tally().ConnectionOpened();
    dispatcher_.ConnectSucceeded();
  }
  std::int32_t RefusalBackoffMs() { return dispatcher_.RefusalBackoffMs(); }
  void ConnectionClosed() { dispatcher_.Tally().ConnectionClosed(); }
  std::int64_t ConnectionsOpen() const { return dispatcher_.Tally().ConnectionsOpen(); }
  // A client that could not be made or found no fiber or thread to run on;
  // counted in RunTotals::dispatch_failures.
  void DispatchFailed(TestKind kind, const PlanSlot& slot, bool in_statistics) noexcept {
    dispatcher_.DispatchFailed(kind, slot, in_statistics);
  }
  // How the item ended, for the statistics of the run that started it.
  void Record(const ItemOutcome& outcome) { dispatcher_.Tally().Record(outcome); }
  StatisticsSnapshot Statistics() const { return dispatcher_.Tally().Statistics(); }
  // The counters of every round so far; this round's alone unless
  // keep_round_totals.
  RunTotals Totals() const { return dispatcher_.Tally().Totals(); }
  // The peak and the sum of clients alive since the last call (or the
  // run's start) up to `now`; the peak starts again from those alive now.
  AliveSample TakeAliveSample(Clock::TimePoint now) {
    return dispatcher_.Tally().TakeAliveSample(now);
  }

  // Plan position `position` as the current run knows it.
  PlanSlot CurrentSlot(std::int32_t position) const {
    return dispatcher_.Tally().CurrentSlot(position);
  }
  // Raised once the run has finished its target or no client is left, so a
  // front end can wait for either without polling; lowered by ResetCounters.
  const CancelSignal& Settled() const { return settled_; }
  // Lowers it before a look at the counters: what happens after wakes again.
  void RearmSettled() { settled_.Clear(); }

  // Failed connection attempts of this run by WinSock number, refusals included.
  std::map<int, std::int32_t> FailureCodes() const { return dispatcher_.Tally().FailureCodes(); }

  // Called by a session whose message file would not open, with the errno.
  void MessageFileFailed(const std::string& file, int error, const PlanSlot& slot) {
    dispatcher_.Tally().MessageFileFailed(file, error, slot);
  }
  // The message files of this run that would not open, each with its last errno.
  std::map<std::string, int> MessageFileFailures() const {
    return dispatcher_.Tally().MessageFileFailures();
  }
  // Where sessions open their message files.
  SharedFiles& MessageFiles() { return message_files_; }

  // Client threads really alive, whatever the counters say.
  int AliveClients() const { return life_.AliveClients(); }
  // True when none is left before the deadline.
  bool WaitForClients(std::chrono::steady_clock::duration limit) const {
    return life_.WaitForClients(limit);
  }

  // Starts nothing more and wakes every waiting client.
  void Stop() { life_.Stop(); }
  bool Stopping() const { return life_.Stopping(); }

  std::int32_t ClientTimeoutMs() const { return options_.client_timeout_ms; }
  const brennick::Clock& Clock() const { return *clock_; }
  const CancelSignal& Cancel() const { return cancel_; }
  const EngineOptions& Options() const { return options_; }
  // None when the TLS library or the context could not be had.
  TLSContext* TLS() const { return tls_context_.get(); }
  TransportFactory& Transports() const { return *transports_; }
  // What its sessions may ask of it.
  SessionHost& Host() { return host_; }
  // True when clients run as fibers on event loops.
  bool OnLoops() const { return loops_ != nullptr; }
  // The event loops made so far; 0 when clients run on threads of their own.
  std::size_t Loops() const;
  // The most any event loop ran behind its due deadlines and posted
  // clients since the last call, in milliseconds; 0 without loops.
  double TakeLoopLagMs();

 private:
  friend class EngineHost;
  // Tests put the counters into states a run reaches only by chance.
  friend struct EngineTestAccess;
  void ClientBorn() { life_.ClientBorn(); }
  void ClientGone() { life_.ClientGone(); }
  // True when the server of `server_text` is on this host, where it needs
  // processors of its own.
  bool ServerIsHere(const std::string& server_text) const;
  // The items finished so far, which the loops' growth is judged by.
  std::uint64_t FinishedSoFar() const;
  // How many event loops a fill-up of `clients` alive at once asks for.
  std::int32_t LoopsFor(TestKind kind, std::int32_t clients) const;
  // The TLS library's state of a thread that ends, a client's or a loop's.
  void ReleaseThreadState() const;

  const LiveValues& live_;
  const EngineOptions options_;
  std::shared_ptr<const brennick::Clock> clock_;
  std::unique_ptr<TLSLibrary> tls_library_;
  std::unique_ptr<TLSContext> tls_context_;
  std::vector<DnsServer> dns_servers_;
  std::atomic<bool> infinite_mode_{false};
  CancelSignal cancel_;
  CancelSignal settled_;
  std::shared_ptr<TransportFactory> transports_;
  ThreadCache thread_cache_;
  SharedFiles message_files_;
  // None when each client runs on a thread of its own.
  std::unique_ptr<ClientLoops> loops_;
  Lifetimes life_;
  EngineHost host_{*this};
  Dispatcher dispatcher_;
  Pacer pacer_;
};

}  // namespace brennick

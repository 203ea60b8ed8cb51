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

#include "engine/run_front.h"
#include "engine/shared_files.h"
#include "http/http_request.h"
#include "net/cancel_signal.h"
#include "net/clock.h"
#include "net/dns_query.h"
#include "net/transport.h"
#include "plan/live_values.h"
#include "plan/run_state.h"
#include "runtime/client_loops.h"
#include "runtime/thread_cache.h"
#include "smtp/smtp_options.h"
#include "stats/item_outcome.h"
#include "stats/run_statistics.h"
#include "tls/tls_library.h"
#include "tls/tls_session.h"

namespace brennick {

// How clients map onto the threads of the process.
enum class ClientExecution {
  // Fibers on a few event loops, one per processor used, each pinned.
  kLoops,
  // A thread of its own for each client, as the system was first built.
  kThreads,
};

struct EngineOptions {
  // Every wait, read and write of a client connection.
  std::int32_t client_timeout_ms = 60000;
  // Bind the TLS library and make the client context at construction.
  bool use_tls = true;
  TLSLibraryFiles tls_files;
  // Verification, minimum version and server name; the defaults are the window's.
  TLSClientOptions tls_client;
  // The IPv6 route: every socket starts on it, and host names are looked up
  // as AAAA records from the first server of the ";"-separated list.
  bool ipv6_default = false;
  std::string dns_server_list;
  std::int32_t dns_timeout_ms = 5000;
  // Opens the clients' connections; none: real sockets, TLS from the context.
  std::shared_ptr<TransportFactory> transport_factory;
  // Run start, phase times, pauses and, on the loops, every wait of a
  // client; none: the steady clock.
  std::shared_ptr<const Clock> clock;
  // On threads of their own, clients' socket waits stay on real time.
  ClientExecution execution = ClientExecution::kLoops;
  // How many event loops at most; 0: one per seven clients (forty for plain
  // SMTP; with a rate, one per 5,000 items a second, 800 with TLS), up to
  // one per processor the front end may use.
  std::int32_t loops = 0;
  // Failed connects in a row, with no item finished in between, after which
  // the run starts nothing more and settles; 0: no limit.
  std::int32_t connect_failure_limit = 0;
  // An item that fails once connected (a refusal, a time-out, a cut
  // response) counts as finished and failed, and its client goes on with
  // its successor; an SMTP session refused says QUIT before it closes.
  // Otherwise such an item ends without a count and its client with it.
  bool failed_items_finish = false;
  // A new start of the same engine (infinite mode) carries the totals of
  // the rounds before it, and the statistics keep every round's items.
  bool keep_round_totals = false;
  // Items started per second from the run's start, whatever happened to
  // earlier items; 0: a new item starts when one ends.
  double rate = 0;
  // The rate, or without one the thread limit, rises from 0 over this.
  Clock::TimePoint::duration ramp{};
  // Nothing starts this long after the run's start; zero: no such end.
  Clock::TimePoint::duration duration{};
  // Items started this soon after the run's start stay out of the statistics.
  Clock::TimePoint::duration warmup{};
  // The SMTP dialogue's extensions; the defaults give the window's dialogue.
  SmtpDialogueOptions smtp;
  // How HTTP clients ask; with a URL list, item k asks for entry k modulo its length.
  HttpRequestOptions http;
};

// How well an open-loop run kept its schedule.
struct PacingFigures {
  double requested_rate = 0;
  // Items started per second between the first start and the last of the
  // steady part: those due after the ramp and the warm-up.
  double achieved_rate = 0;
  // With a ramp: the rate it asked for on average, and the one it held.
  bool ramped = false;
  double ramp_requested_rate = 0;
  double ramp_achieved_rate = 0;
  std::int64_t started = 0;
  // How long after its due time the last item started.
  std::chrono::microseconds last_lateness{0};
};

// A finished item, as the counters take it.
struct FinishedItem {
  std::int64_t received_bytes = 0;
  // A whole HTTP response of status 400 or above.
  bool http_error = false;
  // Anything but a success: no whole response, or the server's refusal.
  bool failed = false;
};

// Every round of a run so far (the rounds of infinite mode added up).
struct RunTotals {
  std::int64_t target = 0;
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::int64_t failed = 0;
  std::int64_t active = 0;
  std::int64_t socket_failures = 0;
  std::int64_t bytes = 0;
  std::int64_t http_errors = 0;
  std::int64_t refused_connects = 0;
  std::map<int, std::int64_t> failure_codes;
  std::map<std::string, int> message_file_failures;
};

// The clients alive over a stretch of time.
struct AliveSample {
  std::int32_t peak = 0;
  // Client-nanoseconds: the mean over the stretch is this over its length.
  long double area_ns = 0;
};

// What one call of the dispatcher came to.
enum class StartResult { kStarted, kAtLimit, kNothingLeft, kStopping };

// Where a client's item stands in the plan of the run that started it.
struct PlanSlot {
  std::int32_t position = -1;
  std::uint64_t generation = 0;
};

struct ClientArgs;

// The next item of a client that keeps its connection for it.
struct ContinuedItem {
  std::string Item;
  PlanSlot Slot;
  bool InStatistics = true;
};

// The process-wide state of a load run and its dispatcher. Client threads
// keep a reference; the destructor stops them and waits until all are gone.
class Engine {
 public:
  explicit Engine(const LiveValues& live, EngineOptions options = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  CounterValues Counters() const;
  bool InfiniteMode() const { return infinite_mode_; }
  void SetInfiniteMode(bool on) { infinite_mode_ = on; }

  // One step of a start operation: changes the run's parameters and the
  // SMTP connection template under CounterLock, as clients read them there.
  void Configure(const std::function<void(RunParameters&, TSMTPConnection&)>& change);
  void SetTarget(std::int32_t target);
  // A copy of the template, for a session about to start.
  TSMTPConnection ConnectionTemplate() const;
  std::size_t FolderItemCount() const;

  // The counter part of ClearButtonClick: a new run begins.
  void ResetCounters();

  // Calls the dispatcher up to the thread limit, letting the front end's
  // events through after each start; ends early once nothing is left.
  void FillClients(TestKind kind, RunFront& front);
  // `caller`: the storage of the client thread that asks, if one does. An
  // open-loop run starts its items by its schedule only.
  StartResult StartNextClient(TestKind kind, WorkerStorage* caller = nullptr);
  // True once this run's time for starting items is over.
  bool StartWindowClosed() const;
  PacingFigures Pacing() const;

  // What sessions report. Bytes written count as they go.
  void AddBytes(std::int64_t bytes);
  // Called by a client whose connection attempt failed with `code`.
  void ConnectFailed(int code, const PlanSlot& slot);
  // Failed connects of this run since an item last finished.
  std::int32_t ConnectFailuresInARow() const;
  // Refused connects of this run: not socket failures, yet no progress.
  std::int32_t RefusedConnects() const;
  // True once this run's failures in a row reached the limit: it then
  // starts nothing more, and stays so until ResetCounters.
  bool ConnectFailureLimitReached() const;
  // A completed item: Finished up, Active down; an HTTP item adds the bytes
  // it received and whether its response was an error.
  void CountFinished(const FinishedItem& item = {});
  // A completed item, counted as CountFinished counts it, whose client
  // would go on with another item on the same connection: that item is
  // started at once in the client's own slot under the thread limit, so no
  // other client can take the slot in between. None when the run has no
  // more items, stops, or is an open loop (its schedule starts every item);
  // then Active went down as with CountFinished.
  std::optional<ContinuedItem> FinishAndContinue(TestKind kind, const FinishedItem& item = {});
  // An item that ends without completing: Active down.
  void CountAbandoned();
  // How the item ended, for the statistics of the run that started it.
  void Record(const ItemOutcome& outcome);
  StatisticsSnapshot Statistics() const;
  // The counters of every round so far; this round's alone unless
  // keep_round_totals.
  RunTotals Totals() const;
  // The peak and the sum of clients alive since the last call (or the
  // run's start) up to `now`; the peak starts again from those alive now.
  AliveSample TakeAliveSample(Clock::TimePoint now);

  // Plan position `position` as the current run knows it.
  PlanSlot CurrentSlot(std::int32_t position) const;
  // Raised once the run has finished its target or no client is left, so a
  // front end can wait for either without polling; lowered by ResetCounters.
  const CancelSignal& Settled() const { return settled_; }
  // Lowers it before a look at the counters: what happens after wakes again.
  void RearmSettled() { settled_.Clear(); }

  // Failed connection attempts of this run by WinSock number, refusals included.
  std::map<int, std::int32_t> FailureCodes() const;

  // Called by a session whose message file would not open, with the errno.
  void MessageFileFailed(const std::string& file, int error);
  // The message files of this run that would not open, each with its last errno.
  std::map<std::string, int> MessageFileFailures() const;
  // Where sessions open their message files.
  SharedFiles& MessageFiles() { return message_files_; }

  // Client threads really alive, whatever the counters say.
  int AliveClients() const;
  // True when none is left before the deadline.
  bool WaitForClients(std::chrono::steady_clock::duration limit) const;

  // Starts nothing more and wakes every waiting client.
  void Stop();
  bool Stopping() const;

  std::int32_t ClientTimeoutMs() const { return options_.client_timeout_ms; }
  const brennick::Clock& Clock() const { return *clock_; }
  const CancelSignal& Cancel() const { return cancel_; }
  const EngineOptions& Options() const { return options_; }
  // None when the TLS library or the context could not be had.
  TLSContext* TLS() const { return tls_context_.get(); }
  TransportFactory& Transports() const { return *transports_; }
  // True when clients run as fibers on event loops.
  bool OnLoops() const { return loops_ != nullptr; }

 private:
  friend class ClientLifetime;
  // Tests put the counters into states a run reaches only by chance.
  friend struct EngineTestAccess;
  void ClientBorn();
  void ClientGone();
  // `caller`: the storage of the client that pauses, if one does.
  void Pause(std::int32_t ms, WorkerStorage* caller);
  // Clients in a pause, and a front end's fill-up, look at the target again.
  void WakePaused();
  // What the dispatcher reads of the page, outside CounterLock.
  struct PageValues {
    bool folder_mode = false;
    bool use_tls = false;
    std::string host_text;
    std::string url_text;
  };
  PageValues ReadPage(TestKind kind) const;
  // How many event loops a fill-up of `clients` alive at once asks for.
  std::int32_t LoopsFor(TestKind kind, std::int32_t clients) const;
  // The counter part of a start: the next item counted Started and Active.
  // CounterLock held.
  StartResult ClaimItem(TestKind kind, const PageValues& page, bool within_limit,
                        std::optional<Clock::TimePoint> due, ClientArgs& args);
  // After an item's end: settles a complete run, wakes the pacer or the pause.
  void AfterItemEnded();
  // Under the counter lock: one item more finished, its client no longer alive.
  void CountFinishedLocked(const FinishedItem& item);
  // Active changed by `delta`: the alive gauge follows. CounterLock held.
  void ActiveChanged(std::int32_t delta, Clock::TimePoint now);
  StartResult Dispatch(TestKind kind, WorkerStorage* caller, std::optional<Clock::TimePoint> due);
  // The open loop: each item at its due time, once a slot is free.
  void FillPaced(TestKind kind, RunFront& front);
  class LoopPacer;
  // The open loop on the event loops: a fiber starts each item from its own
  // loop's timers, on that loop while it keeps up, so no thread is woken to
  // hand an item over.
  void PaceOnLoop(TestKind kind, WorkerStorage& storage);
  // Waits until the deadline or, if given, done(); false once the run is over.
  using PaceWait =
      std::function<bool(Clock::TimePoint deadline, const std::function<bool()>* done)>;
  // The schedule itself: item k at its due time, once a slot is free,
  // started from the storage `start_from(due)` names.
  void Pace(TestKind kind, const PaceWait& wait,
            const std::function<WorkerStorage*(Clock::TimePoint due)>& start_from);
  // The closed loop with a thread limit that rises over the ramp.
  void FillRamped(TestKind kind, RunFront& front, std::int32_t max_threads);
  // Waits until `deadline` or `done()`, letting the front end's events
  // through on the way; false when the run stops or completes first.
  bool WaitPumping(RunFront& front, Clock::TimePoint deadline, const std::function<bool()>& done);
  // The thread limit, the ramp applied. CounterLock held.
  std::int32_t ThreadLimit() const;
  void WakePacer();
  // The target reached: nothing is left to wait for. CounterLock held.
  bool RunComplete() const;
  // The run stops or is complete: no wait of the dispatcher need go on.
  bool RunOver() const;

  const LiveValues& live_;
  const EngineOptions options_;
  std::shared_ptr<const brennick::Clock> clock_;
  std::unique_ptr<TLSLibrary> tls_library_;
  std::unique_ptr<TLSContext> tls_context_;
  std::optional<DnsServer> dns_server_;
  std::shared_ptr<TransportFactory> transports_;

  RunCounters counters_;
  mutable std::mutex counter_lock_;
  RunParameters parameters_;
  TSMTPConnection connection_template_;
  // Plan positions handed back by failed connects, reused before new ones.
  std::deque<std::int32_t> returned_positions_;
  // Written under CounterLock; read without it by Record().
  std::atomic<std::uint64_t> generation_{0};
  std::map<int, std::int32_t> failure_codes_;
  std::int32_t failures_in_a_row_ = 0;
  std::int32_t refused_connects_ = 0;
  std::atomic<bool> failure_limit_reached_{false};
  std::map<std::string, int> message_file_failures_;
  // The rounds before this one, with keep_round_totals. CounterLock.
  RunTotals carried_;
  // The clients alive since the last sample. CounterLock.
  Clock::TimePoint alive_since_{};
  std::int32_t alive_peak_ = 0;
  long double alive_area_ns_ = 0;
  RunStatistics statistics_;
  // This run's start, and what its open loop did. CounterLock.
  Clock::TimePoint run_start_{};
  std::int64_t paced_started_ = 0;
  Clock::TimePoint::duration last_lateness_{};
  // The starts of the steady part and of the ramp, each counted with its
  // first and last, for their rates.
  struct StartSpan {
    std::int64_t count = 0;
    Clock::TimePoint first{};
    Clock::TimePoint last{};
    void Add(Clock::TimePoint at);
    double Rate() const;
  };
  StartSpan steady_starts_;
  StartSpan ramp_starts_;
  // Slots the closed loop's ramp has opened so far.
  std::int32_t ramp_slots_ = 0;
  std::atomic<bool> infinite_mode_{false};

  CancelSignal cancel_;
  CancelSignal settled_;
  ThreadCache thread_cache_;
  SharedFiles message_files_;
  // None when each client runs on a thread of its own.
  std::unique_ptr<ClientLoops> loops_;
  mutable std::mutex life_lock_;
  mutable std::condition_variable life_changed_;
  std::atomic<int> alive_{0};
  std::atomic<bool> stopping_{false};
  // Pacers on the loops not yet ended; the last one leaves under life_lock_.
  std::atomic<int> pacers_{0};
  // Pacers waiting for an item to end, which then wakes the loops' sleepers.
  std::atomic<int> pacers_waiting_{0};
};

// Counts one client thread alive for as long as it exists.
class ClientLifetime {
 public:
  explicit ClientLifetime(Engine& engine) : engine_(engine) { engine_.ClientBorn(); }
  ClientLifetime(const ClientLifetime&) = delete;
  ClientLifetime& operator=(const ClientLifetime&) = delete;
  ~ClientLifetime() { engine_.ClientGone(); }

 private:
  Engine& engine_;
};

}  // namespace brennick

#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/live_values.h"
#include "engine/run_front.h"
#include "engine/run_state.h"
#include "engine/thread_cache.h"
#include "net/cancel_signal.h"
#include "net/dns_query.h"
#include "net/transport.h"
#include "tls/tls_library.h"
#include "tls/tls_session.h"

namespace brennick {

struct EngineOptions {
  // Every wait, read and write of a client connection.
  std::int32_t client_timeout_ms = 60000;
  // Bind the TLS library and make the client context at construction.
  bool use_tls = true;
  TLSLibraryFiles tls_files;
  // The IPv6 route: every socket starts on it, and host names are looked up
  // as AAAA records from the first server of the ";"-separated list.
  bool ipv6_default = false;
  std::string dns_server_list;
  std::int32_t dns_timeout_ms = 5000;
  // Opens the clients' connections; none: real sockets, TLS from the context.
  std::shared_ptr<TransportFactory> transport_factory;
};

// Where a client's item stands in the plan of the run that started it.
struct PlanSlot {
  std::int32_t position = -1;
  std::uint64_t generation = 0;
};

// The process-wide state of a load run and its dispatcher. Client threads
// keep a reference; the destructor stops them and waits until all are gone.
class Engine {
 public:
  explicit Engine(const LiveValues& live, EngineOptions options = {});
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  RunCounters& Counters() { return counters_; }
  const RunCounters& Counters() const { return counters_; }
  std::mutex& CounterLock() { return counter_lock_; }
  // Both guarded by CounterLock.
  RunParameters& Parameters() { return parameters_; }
  TSMTPConnection& ConnectionTemplate() { return connection_template_; }
  std::atomic<bool> InfiniteMode{false};

  // The counter part of ClearButtonClick: a new run begins.
  void ResetCounters();

  void FillClients(TestKind kind, RunFront& front);
  void StartNextClient(TestKind kind);

  // Called by a client whose connection attempt failed with `code`.
  void ConnectFailed(int code, const PlanSlot& slot);

  // Plan position `position` as the current run knows it.
  PlanSlot CurrentSlot(std::int32_t position) const;

  // Finished += 1 for a completed item; the caller holds CounterLock.
  void CountFinished();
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

  // Client threads really alive, whatever the counters say.
  int AliveClients() const;
  // True when none is left before the deadline.
  bool WaitForClients(std::chrono::steady_clock::duration limit) const;

  // Starts nothing more and wakes every waiting client.
  void Stop();
  bool Stopping() const;

  std::int32_t ClientTimeoutMs() const { return options_.client_timeout_ms; }
  const CancelSignal& Cancel() const { return cancel_; }
  const EngineOptions& Options() const { return options_; }
  const std::optional<DnsServer>& DnsServerEntry() const { return dns_server_; }
  // None when the TLS library or the context could not be had.
  TLSContext* TLS() const { return tls_context_.get(); }
  TransportFactory& Transports() const { return *transports_; }

 private:
  friend class ClientLifetime;
  void ClientBorn();
  void ClientGone();
  void Pause(std::int32_t ms);

  const LiveValues& live_;
  const EngineOptions options_;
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
  std::uint64_t generation_ = 0;
  std::map<int, std::int32_t> failure_codes_;
  std::map<std::string, int> message_file_failures_;

  CancelSignal cancel_;
  CancelSignal settled_;
  ThreadCache thread_cache_;
  mutable std::mutex life_lock_;
  mutable std::condition_variable life_changed_;
  std::atomic<int> alive_{0};
  std::atomic<bool> stopping_{false};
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

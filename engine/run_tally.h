#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "engine/alive_gauge.h"
#include "engine/item_claim.h"
#include "net/clock.h"
#include "plan/run_state.h"
#include "stats/item_outcome.h"
#include "stats/run_statistics.h"

namespace brennick {

// Every round of a run so far (the rounds of infinite mode added up).
struct RunTotals {
  std::int64_t target = 0;
  std::int64_t started = 0;
  std::int64_t finished = 0;
  std::int64_t failed = 0;
  std::int64_t active = 0;
  std::int64_t socket_failures = 0;
  std::int64_t bytes = 0;
  // Everything the connections wrote and read, whichever the protocol.
  std::int64_t bytes_sent = 0;
  std::int64_t bytes_received = 0;
  std::int64_t http_errors = 0;
  std::int64_t refused_connects = 0;
  // Clients that could not be made or found no fiber or thread to run on.
  std::int64_t dispatch_failures = 0;
  // TLS handshakes completed, and those of them that resumed a session.
  std::int64_t tls_handshakes = 0;
  std::int64_t tls_resumed = 0;
  // Connections opened, the most open at once, and the most items in flight at once.
  std::int64_t connections = 0;
  std::int64_t connections_max = 0;
  std::int64_t in_flight_max = 0;
  std::map<int, std::int64_t> failure_codes;
  std::map<std::string, int> message_file_failures;
};

// What the rounds of a run came to: the counters the tick reads, failed
// connects and message files, the clients alive over time, the statistics
// and, with keep_round_totals, the rounds before this one. Every change is
// made under CounterLock: a member named ...Locked expects it held, the
// others take it themselves or need none.
class RunTally {
 public:
  explicit RunTally(bool keep_round_totals) : keep_round_totals_(keep_round_totals) {}
  RunTally(const RunTally&) = delete;
  RunTally& operator=(const RunTally&) = delete;

  std::mutex& CounterLock() const { return counter_lock_; }

  // Read as whole values without the lock; written under it.
  RunCounters& Counters() { return counters_; }
  const RunCounters& Counters() const { return counters_; }
  CounterValues Values() const;
  // Bytes a client of round `generation` moved; none once another round
  // began. No lock: no decision of the dispatcher depends on Bytes.
  void AddBytes(std::int64_t bytes, std::uint64_t generation) {
    byte_writers_.fetch_add(1);
    if (generation_.load() == generation) counters_.Bytes += bytes;
    byte_writers_.fetch_sub(1);
  }
  // Bytes a connection wrote and read, whichever round it belongs to.
  void AddTraffic(std::int64_t sent, std::int64_t received) {
    if (sent != 0) bytes_sent_.fetch_add(sent, std::memory_order_relaxed);
    if (received != 0) bytes_received_.fetch_add(received, std::memory_order_relaxed);
  }
  // A completed TLS handshake; atomic adds, as no decision depends on them.
  void CountHandshake(bool resumed) {
    tls_handshakes_ += 1;
    if (resumed) tls_resumed_ += 1;
  }
  // A connection opened or closed, whichever round it belongs to: these
  // count the connections really open.
  void ConnectionOpened();
  void ConnectionClosed() { connections_open_.fetch_sub(1, std::memory_order_relaxed); }
  std::int64_t ConnectionsOpen() const { return connections_open_.load(std::memory_order_relaxed); }

  // This round's number, in every plan slot it hands out.
  std::uint64_t GenerationLocked() const { return generation_; }
  // A client of an earlier round counts nowhere in this one.
  bool ThisRoundLocked(const PlanSlot& slot) const { return slot.generation == generation_; }
  PlanSlot CurrentSlot(std::int32_t position) const;

  void StartedLocked(Clock::TimePoint now) {
    counters_.Started += 1;
    ActiveChangedLocked(1, now);
  }
  // One item more finished, its client no longer active.
  void FinishedLocked(const FinishedItem& item, Clock::TimePoint now) {
    counters_.Bytes += item.received_bytes;
    counters_.Finished += 1;
    ActiveChangedLocked(-1, now);
    if (!item.unserved) failures_in_a_row_ = 0;
    if (item.http_error) counters_.HttpErrors += 1;
    if (item.failed) counters_.Failed += 1;
  }
  void AbandonedLocked(Clock::TimePoint now) { ActiveChangedLocked(-1, now); }
  // A connection refused every item it was given: no progress, as a failed connect.
  void NothingServedLocked() { failures_in_a_row_ += 1; }
  void DispatchFailedLocked() { dispatch_failures_ += 1; }
  // The failed item no longer counts as started; `in_a_row`: it counts
  // towards the failure limit.
  void ConnectFailedLocked(int code, bool in_a_row);
  std::int32_t FailuresInARowLocked() const { return failures_in_a_row_; }
  // Another round begins: this one's counts go to the carried totals, or
  // with its statistics are forgotten.
  void NewRoundLocked(Clock::TimePoint now);

  std::int32_t ConnectFailuresInARow() const;
  std::int32_t RefusedConnects() const;
  std::map<int, std::int32_t> FailureCodes() const;
  void MessageFileFailed(const std::string& file, int error, const PlanSlot& slot);
  std::map<std::string, int> MessageFileFailures() const;
  RunTotals Totals() const;
  AliveSample TakeAliveSample(Clock::TimePoint now);

  void RecordLateness(Clock::TimePoint::duration late);
  // Leaves out an item of an earlier round, unless every round is kept.
  void Record(const ItemOutcome& outcome);
  StatisticsSnapshot Statistics() const { return statistics_.Snapshot(); }

 private:
  void ActiveChangedLocked(std::int32_t delta, Clock::TimePoint now) {
    const std::int32_t after = counters_.Active += delta;
    in_flight_max_ = std::max<std::int64_t>(in_flight_max_, after);
    gauge_.Changed(after - delta, after, now);
  }

  // Read by every item's Record(): apart from what every item writes.
  const bool keep_round_totals_;
  // Written under CounterLock; read without it by Record() and AddBytes().
  std::atomic<std::uint64_t> generation_{0};
  // AddBytes() calls under way: a new round waits for them, so that each
  // one's bytes count in the round it saw or not at all.
  std::atomic<std::int32_t> byte_writers_{0};
  RunStatistics statistics_;
  std::map<int, std::int32_t> failure_codes_;
  std::int32_t refused_connects_ = 0;
  std::int64_t dispatch_failures_ = 0;
  std::atomic<std::int64_t> tls_handshakes_{0};
  std::atomic<std::int64_t> tls_resumed_{0};
  std::atomic<std::int64_t> bytes_sent_{0};
  std::atomic<std::int64_t> bytes_received_{0};
  std::atomic<std::int64_t> connections_open_{0};
  std::atomic<std::int64_t> connections_opened_{0};
  std::atomic<std::int64_t> connections_max_{0};
  std::int64_t in_flight_max_ = 0;
  std::map<std::string, int> message_file_failures_;
  // The rounds before this one, with keep_round_totals.
  RunTotals carried_;
  // Written with every item.
  mutable std::mutex counter_lock_;
  RunCounters counters_;
  std::int32_t failures_in_a_row_ = 0;
  AliveGauge gauge_;
};

}  // namespace brennick

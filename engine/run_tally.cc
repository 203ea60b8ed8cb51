#include "engine/run_tally.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "net/win_socket_error.h"

namespace brennick {

CounterValues RunTally::Values() const {
  CounterValues v;
  v.Target = counters_.Target;
  v.Finished = counters_.Finished;
  v.Started = counters_.Started;
  v.SocketFailures = counters_.SocketFailures;
  v.Bytes = counters_.Bytes;
  v.Active = counters_.Active;
  v.HttpErrors = counters_.HttpErrors;
  v.Failed = counters_.Failed;
  return v;
}

PlanSlot RunTally::CurrentSlot(std::int32_t position) const {
  std::lock_guard lock(counter_lock_);
  return PlanSlot{position, generation_};
}

void RunTally::ConnectFailedLocked(int code, bool in_a_row) {
  counters_.Started -= 1;
  if (code != kWsaEConnRefused) counters_.SocketFailures += 1;
  failure_codes_[code] += 1;
  if (code == kWsaEConnRefused) refused_connects_ += 1;
  if (in_a_row) failures_in_a_row_ += 1;
}

void RunTally::ConnectionOpened() {
  connections_opened_.fetch_add(1, std::memory_order_relaxed);
  const std::int64_t open = connections_open_.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t most = connections_max_.load(std::memory_order_relaxed);
  while (open > most && !connections_max_.compare_exchange_weak(most, open)) {
  }
}

void RunTally::NewRoundLocked(Clock::TimePoint now) {
  // Clients of this round count nothing more from here on; a byte count
  // already past its look at the round is added before Bytes is taken.
  generation_ += 1;
  while (byte_writers_.load() != 0) std::this_thread::yield();
  // Each counter taken as it is cleared.
  const std::int64_t started = counters_.Started.exchange(0);
  const std::int64_t finished = counters_.Finished.exchange(0);
  const std::int64_t bytes = counters_.Bytes.exchange(0);
  const std::int64_t socket_failures = counters_.SocketFailures.exchange(0);
  const std::int64_t http_errors = counters_.HttpErrors.exchange(0);
  const std::int64_t failed = counters_.Failed.exchange(0);
  const std::int64_t tls_handshakes = tls_handshakes_.exchange(0);
  const std::int64_t tls_resumed = tls_resumed_.exchange(0);
  const std::int64_t bytes_sent = bytes_sent_.exchange(0);
  const std::int64_t bytes_received = bytes_received_.exchange(0);
  const std::int64_t connections = connections_opened_.exchange(0);
  // The connections an earlier round left open still count at once.
  const std::int64_t connections_max = connections_max_.exchange(connections_open_.load());
  const std::int64_t in_flight_max = std::exchange(in_flight_max_, 0);
  gauge_.Changed(counters_.Active.exchange(0), 0, now);
  if (keep_round_totals_) {
    carried_.target += counters_.Target;
    carried_.started += started;
    carried_.finished += finished;
    carried_.failed += failed;
    carried_.bytes += bytes;
    carried_.socket_failures += socket_failures;
    carried_.http_errors += http_errors;
    carried_.refused_connects += refused_connects_;
    carried_.dispatch_failures += dispatch_failures_;
    carried_.tls_handshakes += tls_handshakes;
    carried_.tls_resumed += tls_resumed;
    carried_.bytes_sent += bytes_sent;
    carried_.bytes_received += bytes_received;
    carried_.connections += connections;
    carried_.connections_max = std::max(carried_.connections_max, connections_max);
    carried_.in_flight_max = std::max(carried_.in_flight_max, in_flight_max);
    for (const auto& [code, count] : failure_codes_) carried_.failure_codes[code] += count;
    for (const auto& [file, error] : message_file_failures_) {
      carried_.message_file_failures[file] = error;
    }
  }
  failure_codes_.clear();
  failures_in_a_row_ = 0;
  refused_connects_ = 0;
  dispatch_failures_ = 0;
  message_file_failures_.clear();
  if (!keep_round_totals_) statistics_.Clear();
}

std::int32_t RunTally::ConnectFailuresInARow() const {
  std::lock_guard lock(counter_lock_);
  return failures_in_a_row_;
}

std::int32_t RunTally::RefusedConnects() const {
  std::lock_guard lock(counter_lock_);
  return refused_connects_;
}

std::map<int, std::int32_t> RunTally::FailureCodes() const {
  std::lock_guard lock(counter_lock_);
  return failure_codes_;
}

void RunTally::MessageFileFailed(const std::string& file, int error, const PlanSlot& slot) {
  std::lock_guard lock(counter_lock_);
  if (!ThisRoundLocked(slot)) return;
  message_file_failures_[file] = error;
}

std::map<std::string, int> RunTally::MessageFileFailures() const {
  std::lock_guard lock(counter_lock_);
  return message_file_failures_;
}

RunTotals RunTally::Totals() const {
  std::lock_guard lock(counter_lock_);
  RunTotals t = carried_;
  t.target += counters_.Target;
  t.started += counters_.Started;
  t.finished += counters_.Finished;
  t.failed += counters_.Failed;
  t.active = counters_.Active;
  t.socket_failures += counters_.SocketFailures;
  t.bytes += counters_.Bytes;
  t.http_errors += counters_.HttpErrors;
  t.refused_connects += refused_connects_;
  t.dispatch_failures += dispatch_failures_;
  t.tls_handshakes += tls_handshakes_;
  t.tls_resumed += tls_resumed_;
  t.bytes_sent += bytes_sent_.load(std::memory_order_relaxed);
  t.bytes_received += bytes_received_.load(std::memory_order_relaxed);
  t.connections += connections_opened_.load();
  t.connections_max = std::max(t.connections_max, connections_max_.load());
  t.in_flight_max = std::max(t.in_flight_max, in_flight_max_);
  for (const auto& [code, count] : failure_codes_) t.failure_codes[code] += count;
  for (const auto& [file, error] : message_file_failures_) t.message_file_failures[file] = error;
  return t;
}

AliveSample RunTally::TakeAliveSample(Clock::TimePoint now) {
  std::lock_guard lock(counter_lock_);
  return gauge_.Take(counters_.Active, now);
}

void RunTally::RecordLateness(Clock::TimePoint::duration late) {
  statistics_.RecordLateness(std::chrono::duration_cast<std::chrono::microseconds>(late).count());
}

void RunTally::Record(const ItemOutcome& outcome) {
  if (!keep_round_totals_ && outcome.generation != generation_.load(std::memory_order_relaxed)) {
    return;
  }
  statistics_.Record(outcome);
}

}  // namespace brennick

/*
 * Plays a scripted peer in memory behind the transport interface, so a client can be driven
 * through short reads, cuts and failed handshakes without a socket. The factory owns the script,
 * the lock and the records, and each transport keeps references into it, so the factory must
 * outlive its transports. Written bytes go to the connection's record and to a pending buffer, in
 * which Advance() looks for triggers; the replies it releases wait for ReadSome(). The lock covers
 * the records, the open count and the holders seen, but not a transport's own buffers and
 * counters, so two threads must not use one connection at once.
 */
#include "tests/support/fault_transport.h"

#include <algorithm>
#include <cstring>

namespace brennick::testing {

FaultTransport::FaultTransport(FaultTransportFactory& factory, const TransportTarget& target,
                               std::shared_ptr<FaultRecord> record)
    : factory_(factory),
      script_(factory.script_),
      tls_(target.UseTLS),
      holder_(target.Resumption),
      record_(std::move(record)),
      record_lock_(factory.lock_) {
  // Open() already holds the lock around this constructor, and a std::mutex cannot be taken twice
  // by one thread, so the record is written without locking here.
  if (tls_) record_->tls_from = 0;
  // Steps with an empty `after` fall due before the client writes, as a server's greeting does.
  Advance();
}

IoResult FaultTransport::Handshake() {
  if (!tls_) return {};
  if (script_.handshake_fails || established_) return {0, IoStatus::kTlsFailed, 1};
  established_ = true;
  std::lock_guard lock(record_lock_);
  resumed_ = factory_.ResumesLocked(holder_);
  record_->handshakes += 1;
  if (resumed_) record_->resumed += 1;
  return {};
}

std::string FaultTransport::SelectedProtocol() const {
  return established_ ? script_.alpn : std::string();
}

bool FaultTransport::StartTls(const TLSSavedSession* holder) {
  if (tls_) return false;
  tls_ = true;
  holder_ = holder;
  std::lock_guard lock(record_lock_);
  // The offset counts accepted bytes: after 30 bytes in the clear, tls_from is 30 and written[30]
  // is the first byte sent over TLS.
  record_->tls_from = written_;
  return true;
}

IoStatus FaultTransport::WaitReadable(std::int32_t) {
  // A read cut that has been reached counts as readable, so the client goes on to ReadSome() and
  // meets the cut's result instead of a time-out.
  const bool readable = !due_.empty() || PeerClosed() || Left(script_.read_cut, read_) == 0;
  return readable ? IoStatus::kOk : IoStatus::kTimedOut;
}

IoResult FaultTransport::ReadSome(char* buffer, std::int32_t capacity) {
  const std::int64_t left = Left(script_.read_cut, read_);
  if (left == 0) return script_.read_cut.result;
  if (due_.empty()) return {0, PeerClosed() ? IoStatus::kClosed : IoStatus::kTimedOut};
  std::int64_t n = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(due_.size()));
  if (script_.max_read > 0) n = std::min<std::int64_t>(n, script_.max_read);
  // Here `left` is -1 for no cut, or positive. With a cut at 10, 8 bytes read and 5 due, this call
  // moves 2 and the next returns the cut's result.
  if (left > 0) n = std::min(n, left);
  std::memcpy(buffer, due_.data(), static_cast<std::size_t>(n));
  due_.erase(0, static_cast<std::size_t>(n));
  read_ += n;
  return {static_cast<std::int32_t>(n)};
}

IoResult FaultTransport::WriteSome(const char* data, std::int32_t length) {
  const std::int64_t left = Left(script_.write_cut, written_);
  if (left == 0) return script_.write_cut.result;
  std::int64_t n = length;
  if (script_.max_write > 0) n = std::min<std::int64_t>(n, script_.max_write);
  if (left > 0) n = std::min(n, left);
  {
    std::lock_guard lock(record_lock_);
    record_->written.append(data, static_cast<std::size_t>(n));
  }
  unanswered_.append(data, static_cast<std::size_t>(n));
  written_ += n;
  Advance();
  return {static_cast<std::int32_t>(n)};
}

void FaultTransport::Close() {
  std::lock_guard lock(record_lock_);
  record_->closed = true;
}

void FaultTransport::Advance() {
  for (; step_ < script_.steps.size(); ++step_) {
    // Returning without moving step_ holds back the later steps as well, and keeps PeerClosed()
    // false, so the client sees a time-out and not a close.
    if (static_cast<int>(step_) == script_.silent_step) return;
    const PeerStep& step = script_.steps[step_];
    if (!step.after.empty()) {
      const std::size_t at = unanswered_.find(step.after);
      if (at == std::string::npos) return;
      // Bytes after the trigger stay for the next step, so one write can release several replies:
      // "A;B;" satisfies a step after "A;" and then one after "B;".
      unanswered_.erase(0, at + step.after.size());
    }
    due_ += step.reply;
  }
}

bool FaultTransport::PeerClosed() const {
  return script_.close_at_end && step_ == script_.steps.size() && due_.empty();
}

std::int64_t FaultTransport::Left(const Cut& cut, std::int64_t moved) {
  return cut.after_bytes < 0 ? -1 : std::max<std::int64_t>(cut.after_bytes - moved, 0);
}

ConnectResult FaultTransportFactory::Open(const TransportTarget& target) {
  std::lock_guard lock(lock_);
  ++opens_;
  if (script_.connect_failure.status != IoStatus::kOk) {
    return {nullptr, script_.connect_failure.status, script_.connect_failure.code};
  }
  // Shared with the transport, so the record outlives it. A refused connect returns before this
  // line: it counts in Opens() but adds no entry to Written() or Records().
  records_.push_back(std::make_shared<FaultRecord>());
  records_.back()->client_speaks_first = target.ClientSpeaksFirst;
  return {std::make_unique<FaultTransport>(*this, target, records_.back())};
}

bool FaultTransportFactory::StartTls(std::unique_ptr<Transport>& transport,
                                     const TransportTarget& target) {
  auto* fault = dynamic_cast<FaultTransport*>(transport.get());
  if (fault == nullptr || script_.start_tls_fails) return false;
  return fault->StartTls(target.Resumption);
}

bool FaultTransportFactory::ResumesLocked(const TLSSavedSession* holder) {
  if (script_.resumption == Resumption::kNever || holder == nullptr) return false;
  // Taken as kept at the handshake, not at the close as a real session is,
  // so that whether the next one resumes does not hang on the order of the two.
  return !holders_.insert(holder).second;
}

std::size_t FaultTransportFactory::Opens() const {
  std::lock_guard lock(lock_);
  return opens_;
}

std::vector<std::string> FaultTransportFactory::Written() const {
  std::lock_guard lock(lock_);
  std::vector<std::string> written;
  for (const auto& record : records_) written.push_back(record->written);
  return written;
}

std::vector<bool> FaultTransportFactory::ClientSpeaksFirst() const {
  std::lock_guard lock(lock_);
  std::vector<bool> speaks_first;
  for (const auto& record : records_) speaks_first.push_back(record->client_speaks_first);
  return speaks_first;
}

std::vector<FaultRecord> FaultTransportFactory::Records() const {
  std::lock_guard lock(lock_);
  std::vector<FaultRecord> records;
  for (const auto& record : records_) records.push_back(*record);
  return records;
}

bool FaultTransportFactory::AllClosed() const {
  std::lock_guard lock(lock_);
  // Also true when no connection was opened, so a test may want to check Opens() as well.
  return std::all_of(records_.begin(), records_.end(),
                     [](const auto& record) { return record->closed; });
}

}  // namespace brennick::testing

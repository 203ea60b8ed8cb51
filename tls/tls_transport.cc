#include "tls/tls_transport.h"

#include <utility>

namespace brennick {
namespace {

constexpr IoResult kNoSession{0, IoStatus::kTlsFailed, 0};

}  // namespace

TLSTransport::TLSTransport(std::unique_ptr<PlainTransport> plain, TLSContext* context,
                           std::string host_name, std::string address, std::int32_t timeout_ms,
                           const CancelSignal* cancel, TLSSavedSession* saved)
    : plain_(std::move(plain)),
      context_(context),
      host_name_(std::move(host_name)),
      address_(std::move(address)),
      timeout_ms_(timeout_ms),
      cancel_(cancel),
      saved_(saved) {}

IoResult TLSTransport::Handshake() {
  if (context_ == nullptr || session_ != nullptr) return kNoSession;
  session_ = context_->NewTLSSession(plain_->Waiter());
  if (session_ == nullptr) return kNoSession;
  context_->Attach(session_, plain_->OsSocket(), host_name_, address_);
  if (saved_ != nullptr) context_->Resume(session_, *saved_);
  const IoResult connected = context_->TLSConnect(session_, timeout_ms_, cancel_, plain_->Waiter());
  established_ = connected.status == IoStatus::kOk;
  resumed_ = established_ && context_->Resumed(session_);
  return connected;
}

IoStatus TLSTransport::WaitReadable(std::int32_t timeout_ms) {
  if (session_ == nullptr || ended_.status != IoStatus::kOk) return IoStatus::kOk;
  const IoResult waited = context_->TLSWaitForData(session_, timeout_ms, cancel_, plain_->Waiter());
  if (waited.status == IoStatus::kTimedOut || waited.status == IoStatus::kStopped) {
    return waited.status;
  }
  ended_ = waited;
  return IoStatus::kOk;
}

IoResult TLSTransport::ReadSome(char* buffer, std::int32_t capacity) {
  if (session_ == nullptr) return kNoSession;
  if (ended_.status != IoStatus::kOk) return ended_;
  return context_->TLSRead(session_, buffer, capacity, timeout_ms_, cancel_, plain_->Waiter());
}

IoResult TLSTransport::WriteSome(const char* data, std::int32_t length) {
  if (session_ == nullptr) return kNoSession;
  return context_->TLSWrite(session_, data, length, timeout_ms_, cancel_, plain_->Waiter());
}

void TLSTransport::EndSession() {
  if (session_ == nullptr) return;
  // Kept at the end, not after the handshake: a TLS 1.3 server sends its
  // tickets after it, and they are taken in with the reads.
  if (saved_ != nullptr && established_) context_->Save(session_, *saved_);
  context_->FreeTLSSession(session_, plain_->Waiter());
  session_ = nullptr;
}

std::string TLSTransport::SelectedProtocol() const {
  return session_ != nullptr ? context_->SelectedProtocol(session_) : std::string();
}

void TLSTransport::Close() {
  // The TLS session goes first: once the socket is closed its number may
  // already belong to another client's connection.
  EndSession();
  plain_->Close();
}

void TLSTransport::Abort() {
  EndSession();
  plain_->Abort();
}

}  // namespace brennick

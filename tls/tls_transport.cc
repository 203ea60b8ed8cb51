#include "tls/tls_transport.h"

#include <utility>

namespace brennick {
namespace {

constexpr IoResult kNoSession{0, IoStatus::kTlsFailed, 0};

}  // namespace

TLSTransport::TLSTransport(std::unique_ptr<PlainTransport> plain, TLSContext* context,
                           std::string host_name, std::string address, std::int32_t timeout_ms,
                           const CancelSignal* cancel)
    : plain_(std::move(plain)),
      context_(context),
      host_name_(std::move(host_name)),
      address_(std::move(address)),
      timeout_ms_(timeout_ms),
      cancel_(cancel) {}

IoResult TLSTransport::Handshake() {
  if (context_ == nullptr || session_ != nullptr) return kNoSession;
  session_ = context_->NewTLSSession();
  if (session_ == nullptr) return kNoSession;
  context_->Attach(session_, plain_->OsSocket(), host_name_, address_);
  return context_->TLSConnect(session_, timeout_ms_, cancel_, plain_->Waiter());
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

std::string TLSTransport::SelectedProtocol() const {
  return session_ != nullptr ? context_->SelectedProtocol(session_) : std::string();
}

void TLSTransport::Close() {
  // The TLS session goes first: once the socket is closed its number may
  // already belong to another client's connection.
  if (session_ != nullptr) {
    context_->FreeTLSSession(session_);
    session_ = nullptr;
  }
  plain_->Close();
}

void TLSTransport::Abort() {
  if (session_ != nullptr) {
    context_->FreeTLSSession(session_);
    session_ = nullptr;
  }
  plain_->Abort();
}

}  // namespace brennick

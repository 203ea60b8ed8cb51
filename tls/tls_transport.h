#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/cancel_signal.h"
#include "net/plain_transport.h"
#include "net/transport.h"
#include "tls/tls_session.h"

namespace brennick {

// A TLS session over a plain connection of its own. Without a context (the
// library could not be had) the handshake fails and nothing is sent.
class TLSTransport final : public Transport {
 public:
  // `host_name` or else `address` is the server the certificate must name.
  // With `saved`, the handshake offers its session, and the close leaves
  // this connection's in it.
  TLSTransport(std::unique_ptr<PlainTransport> plain, TLSContext* context, std::string host_name,
               std::string address, std::int32_t timeout_ms, const CancelSignal* cancel,
               TLSSavedSession* saved = nullptr);
  TLSTransport(const TLSTransport&) = delete;
  TLSTransport& operator=(const TLSTransport&) = delete;
  ~TLSTransport() override { Close(); }

  IoResult Handshake() override;
  IoStatus WaitReadable(std::int32_t timeout_ms) override;
  IoResult ReadSome(char* buffer, std::int32_t capacity) override;
  IoResult WriteSome(const char* data, std::int32_t length) override;
  // A read may find only records without application data, so it is
  // always preceded by a wait.
  bool ReadWaitsByItself() const override { return false; }
  void SetCork(bool corked) override { plain_->SetCork(corked); }
  bool ResumedSession() const override { return resumed_; }
  std::string SelectedProtocol() const override;
  void Close() override;
  void Abort() override;

 private:
  // The session goes, kept first when it was established.
  void EndSession();

  std::unique_ptr<PlainTransport> plain_;
  TLSContext* const context_;
  const std::string host_name_;
  const std::string address_;
  const std::int32_t timeout_ms_;
  const CancelSignal* const cancel_;
  TLSSavedSession* const saved_;
  SSL* session_ = nullptr;
  bool established_ = false;
  bool resumed_ = false;
  // How the stream ended, when a wait found that out: the next read's result.
  IoResult ended_;
};

}  // namespace brennick

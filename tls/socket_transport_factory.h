#pragma once

#include "net/plain_transport.h"
#include "net/transport.h"
#include "tls/tls_session.h"

namespace brennick {

// The real transports: a TCP connection, inside a TLS session when the
// target asks for one.
class SocketTransportFactory final : public TransportFactory {
 public:
  // `tls` may be none: TLS transports then fail their handshake.
  SocketTransportFactory(SocketSettings settings, TLSContext* tls)
      : settings_(std::move(settings)), tls_(tls) {}

  ConnectResult Open(const TransportTarget& target) override;
  bool StartTls(std::unique_ptr<Transport>& transport, const TransportTarget& target) override;

 private:
  const SocketSettings settings_;
  TLSContext* const tls_;
};

}  // namespace brennick

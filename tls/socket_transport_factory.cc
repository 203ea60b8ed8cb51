#include "tls/socket_transport_factory.h"

#include <memory>

#include "tls/tls_transport.h"

namespace brennick {

ConnectResult SocketTransportFactory::Open(const TransportTarget& target) {
  auto plain = std::make_unique<PlainTransport>(settings_);
  const IoResult connected = plain->Connect(target);
  if (connected.status != IoStatus::kOk) return {nullptr, connected.status, connected.code};
  if (!target.UseTLS) return {std::move(plain)};
  return {std::make_unique<TLSTransport>(std::move(plain), tls_, target.HostName,
                                         settings_.timeout_ms, settings_.cancel)};
}

}  // namespace brennick

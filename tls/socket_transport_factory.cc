#include "tls/socket_transport_factory.h"

#include <memory>
#include <new>

#include "net/win_socket_error.h"
#include "tls/tls_transport.h"

namespace brennick {

ConnectResult SocketTransportFactory::Open(const TransportTarget& target) {
  try {
    auto plain = std::make_unique<PlainTransport>(settings_);
    const IoResult connected = plain->Connect(target);
    if (connected.status != IoStatus::kOk) return {nullptr, connected.status, connected.code};
    if (!target.UseTLS) return {std::move(plain)};
    return {std::make_unique<TLSTransport>(std::move(plain), tls_, target.HostName, target.Address,
                                           settings_.timeout_ms, settings_.cancel,
                                           target.Resumption)};
  } catch (const std::bad_alloc&) {
    // Out of memory is a failed connect of its own number, not a lost item.
    return {nullptr, IoStatus::kFailed, kWsaENoBufs};
  }
}

bool SocketTransportFactory::StartTls(std::unique_ptr<Transport>& transport,
                                      const TransportTarget& target) {
  if (dynamic_cast<PlainTransport*>(transport.get()) == nullptr) return false;
  std::unique_ptr<PlainTransport> owned(static_cast<PlainTransport*>(transport.release()));
  try {
    // Memory is had before the connection moves in, so a failure leaves it here.
    transport =
        std::make_unique<TLSTransport>(std::move(owned), tls_, target.HostName, target.Address,
                                       settings_.timeout_ms, settings_.cancel, target.Resumption);
  } catch (const std::bad_alloc&) {
    transport = std::move(owned);
    return false;
  }
  return true;
}

}  // namespace brennick

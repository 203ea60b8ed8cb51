#include "engine/client_thread.h"

#include "engine/server_address.h"
#include "net/win_socket_error.h"

namespace brennick {

TClientThread::TClientThread(Engine& engine, const ClientArgs& args)
    : engine_(engine),
      lifetime_(engine),
      Item(CutTo(args.Item)),
      HostName(CutTo(args.HostName)),
      Address(CutTo(args.Address)),
      Service(CutTo(args.Service)),
      Port(args.Port),
      UseTLS(args.UseTLS),
      Slot(args.Slot) {
  Socket.SetEventMask(0);
  Socket.UseIPv6 = engine.Options().ipv6_default;
  Socket.DnsServerEntry = engine.DnsServerEntry();
  Socket.DnsTimeoutMs = engine.Options().dns_timeout_ms;
  Socket.Cancel = &engine.Cancel();
}

void TClientThread::Run() {
  try {
    RunSession();
  } catch (...) {
    // A session swallows its own failures; nothing may escape a thread.
  }
}

void TClientThread::RunSessionLoop(TestKind kind) {
  OpenStream();
  try {
    ConnectSession(kind);
    while (!Terminated() && Socket.IsConnected()) {
      try {
        SessionStep();
      } catch (const EAbort&) {
      } catch (...) {
        AbortSession();
      }
    }
  } catch (...) {
  }
  CloseStream();
  CleanUpSession();
}

void TClientThread::OpenStream() {
  stream_.emplace(Socket, engine_.ClientTimeoutMs(), &engine_.Cancel());
}

void TClientThread::CloseStream() { stream_.reset(); }

void TClientThread::ConnectSession(TestKind kind) {
  Completed = false;
  const int result = Socket.OpenConnection(HostName, Address, Service, Port);
  if (result != 0) {
    engine_.ConnectFailed(result, Slot);
    AbortSession();
    // Asked for while this client still counts in Active; see the dispatcher.
    if (result == kWsaEConnRefused) engine_.StartNextClient(kind);
    return;
  }
  if (!UseTLS) return;
  TLSContext* tls = engine_.TLS();
  tls_session_ = tls != nullptr ? tls->NewTLSSession() : nullptr;
  if (tls_session_ == nullptr) {
    AbortSession();
    return;
  }
  tls->Attach(tls_session_, Socket.OsSocket(), HostName);
  if (tls->TLSConnect(tls_session_, &engine_.Cancel()) <= 0) AbortSession();
}

void TClientThread::AbortSession() {
  if (terminated_) return;
  CloseConnection();
  terminated_ = true;
}

void TClientThread::CloseConnection() {
  // The TLS session goes first: once the socket is closed its number may
  // already belong to another client's connection.
  if (tls_session_ != nullptr) {
    engine_.TLS()->FreeTLSSession(tls_session_);
    tls_session_ = nullptr;
  }
  if (Socket.IsConnected()) Socket.CloseConnection();
}

void TClientThread::WriteAll(const char* data, std::size_t length, bool count_bytes) {
  std::size_t sent = 0;
  while (sent < length && !terminated_ && Socket.IsConnected()) {
    const auto rest = static_cast<std::int32_t>(length - sent);
    const std::int32_t n =
        tls_session_ != nullptr
            ? engine_.TLS()->TLSWrite(tls_session_, data + sent, rest, &engine_.Cancel())
            : stream_->WriteSome(data + sent, rest);
    if (n <= 0) {
      AbortSession();
      continue;
    }
    sent += static_cast<std::size_t>(n);
    // One atomic add: no decision of the dispatcher depends on Bytes.
    if (count_bytes) engine_.Counters().Bytes += n;
  }
}

bool TClientThread::WaitForData(std::int32_t timeout_ms) {
  if (tls_session_ != nullptr) {
    return engine_.TLS()->TLSWaitForData(tls_session_, timeout_ms, &engine_.Cancel());
  }
  return stream_->WaitReadable(timeout_ms);
}

std::int32_t TClientThread::ReadSome(char* buffer, std::int32_t capacity) {
  if (tls_session_ != nullptr) {
    return engine_.TLS()->TLSRead(tls_session_, buffer, capacity, &engine_.Cancel());
  }
  return stream_->ReadSome(buffer, capacity);
}

void TClientThread::CleanUpSession() {
  CloseConnection();
  if (!Completed) {
    std::lock_guard lock(engine_.CounterLock());
    engine_.Counters().Active -= 1;
  }
}

}  // namespace brennick

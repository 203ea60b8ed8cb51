#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "net/custom_win_socket.h"
#include "net/win_socket_stream.h"

namespace brennick {

// The silent abort: ignored by the session loops.
class EAbort {};

// The six values a client receives from the dispatcher, and its plan slot.
struct ClientArgs {
  std::string HostName;
  std::string Address;
  std::string Service;
  std::string Item;
  std::uint16_t Port = 0;
  bool UseTLS = false;
  PlanSlot Slot;
};

// The skeleton both sessions share: one item on one thread of its own that
// owns its connection and is deleted there when its body returns.
class TClientThread {
 public:
  TClientThread(const TClientThread&) = delete;
  TClientThread& operator=(const TClientThread&) = delete;
  virtual ~TClientThread() = default;

  // The item, start to end; runs once, on a thread of its own.
  void Run();

 protected:
  TClientThread(Engine& engine, const ClientArgs& args);

  virtual void RunSession() = 0;

  // The body both sessions share: connect, then repeat the dialogue step
  // until the session ends, then clean up. An exception in a step ends the
  // session, the silent abort apart; any other is swallowed.
  void RunSessionLoop(TestKind kind);
  virtual void SessionStep() = 0;

  void ConnectSession(TestKind kind);
  void AbortSession();
  // Ends the TLS session, if any, then the connection.
  void CloseConnection();
  // Writes until all is sent or the session ends; counts into Bytes if asked.
  void WriteAll(const char* data, std::size_t length, bool count_bytes);
  void CleanUpSession();

  // The transport of the session: the stream, or TLS once it is attached.
  void OpenStream();
  void CloseStream();
  bool WaitForData(std::int32_t timeout_ms);
  // No TLS session: reads and writes go straight to the stream.
  bool PlainStream() const { return tls_session_ == nullptr; }
  std::int32_t ReadSome(char* buffer, std::int32_t capacity);

  bool Terminated() const { return terminated_; }

  Engine& engine_;

 private:
  // First member: counted alive until everything else has been released.
  ClientLifetime lifetime_;

 protected:
  TCustomWinSocket Socket;
  const std::string Item;
  const std::string HostName;
  const std::string Address;
  const std::string Service;
  const std::uint16_t Port;
  const bool UseTLS;
  const PlanSlot Slot;
  bool Completed = false;

 private:
  std::optional<TWinSocketStream> stream_;
  SSL* tls_session_ = nullptr;
  bool terminated_ = false;
};

}  // namespace brennick

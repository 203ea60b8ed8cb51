#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "plan/run_state.h"
#include "runtime/fiber_task.h"

namespace brennick {

class SessionHost;
struct ClientArgs;
struct EngineOptions;

// Clients that keep a loop busy before another processor is worth its
// wake-ups; measured by bench/run against nginx and smtp-sink. A TLS
// session keeps its loop's processor busy with the connection itself,
// whatever its protocol.
inline constexpr std::int32_t kClientsPerLoop = 7;

// One protocol as the dispatcher knows it: enough to make its clients and
// to spread them over loops, nothing of its dialogue.
struct Protocol {
  std::string_view name;
  // The page whose items it carries; its outcomes are counted as this kind.
  TestKind kind = TestKind::kSmtp;
  // Whether a run of its kind with these options is this protocol's (HTTP/1
  // or HTTP/2); none: every run of its kind.
  bool (*chosen)(const EngineOptions& options) = nullptr;
  // The server's port when its address names none, plain and over TLS.
  std::uint16_t port = 0;
  std::uint16_t tls_port = 0;
  // The server speaks first (a mail server's greeting), unless TLS starts
  // the connection.
  bool server_speaks_first = false;
  // Whether its sessions turn TLS on within the dialogue (STARTTLS); none: never.
  bool (*tls_within)(const EngineOptions& options) = nullptr;
  // Plain connections one loop keeps busy.
  std::int32_t (*plain_clients_per_loop)(const EngineOptions& options) = nullptr;
  // One client for one item, given what the dispatcher claimed for it.
  std::unique_ptr<FiberTask> (*make)(SessionHost& host, const ClientArgs& args) = nullptr;
};

// The protocols an engine makes clients of, handed to it by its front.
using ProtocolTable = std::vector<Protocol>;

// The first protocol of the table that a run of `kind` with `options` takes;
// none when the table has none.
const Protocol* FindProtocol(const ProtocolTable& table, TestKind kind,
                             const EngineOptions& options);

}  // namespace brennick

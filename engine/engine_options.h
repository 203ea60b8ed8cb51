#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/protocol.h"
#include "net/clock.h"
#include "net/name_lookup.h"
#include "net/source_addresses.h"
#include "net/transport.h"
#include "plan/http_options.h"
#include "plan/smtp_options.h"
#include "runtime/loop_growth.h"
#include "tls/tls_library.h"
#include "tls/tls_session.h"

namespace brennick {

// How clients map onto the threads of the process.
enum class ClientExecution {
  // Fibers on a few event loops, one per processor used, each pinned.
  kLoops,
  // A thread of its own for each client, as the system was first built.
  kThreads,
};

struct EngineOptions {
  // What clients are made of: the protocol of a run's kind and options.
  // An item of a kind the table lacks fails, as a client that could not be made.
  ProtocolTable protocols;
  // Every wait, read and write of a client connection.
  std::int32_t client_timeout_ms = 60000;
  // Bind the TLS library and make the client context at construction.
  bool use_tls = true;
  TLSLibraryFiles tls_files;
  // Verification, minimum version and server name; the defaults are the window's.
  TLSClientOptions tls_client;
  // Each client's next TLS connection resumes the session its last one
  // got; otherwise every connection makes a full handshake.
  bool tls_resume = false;
  // The IPv6 route: every socket starts on it, and host names are looked up
  // as AAAA records from the servers of the ";"-separated list, in order.
  bool ipv6_default = false;
  std::string dns_server_list;
  std::int32_t dns_timeout_ms = 5000;
  // A host name the front looked up before the run: connections to it go
  // to that answer. Others are looked up at each connect, within the
  // client time-out, on the client's own fiber or thread.
  std::shared_ptr<const KnownName> known_host;
  // The local addresses the real sockets leave from, in turn, each with
  // a port range of its own; none: the route's address.
  std::vector<SourceAddress> source_addresses;
  // Opens the clients' connections; none: real sockets, TLS from the context.
  std::shared_ptr<TransportFactory> transport_factory;
  // Run start, phase times, pauses and, on the loops, every wait of a
  // client; none: the steady clock.
  std::shared_ptr<const Clock> clock;
  // On threads of their own, clients' socket waits stay on real time.
  ClientExecution execution = ClientExecution::kLoops;
  // The stack of each client, its fiber's or its thread's; 0: kClientStackBytes.
  std::size_t client_stack_bytes = 0;
  // How many event loops at most; 0: one per seven clients (forty for plain
  // SMTP, seventeen for plain HTTP connections kept for many items, times
  // the streams for HTTP/2; with a rate, one per 5,000 items a second, 800
  // with TLS), up to one per processor the front end may use, half of them
  // for a server on this host.
  std::int32_t loops = 0;
  // Unless `loops` is given, a loop that is saturated tries one more (up
  // to one per processor) with half of its connections that carry many
  // items, kept if the run got faster.
  LoopGrowthRules loop_growth;
  // Failed connects in a row, with no item finished in between, after which
  // the run starts nothing more and settles; 0: no limit.
  std::int32_t connect_failure_limit = 0;
  // A refused connect gives its client's place back before its successor
  // starts, and the successor waits a back-off that grows from 10 ms to
  // 1 s, reset by the first connect that succeeds: a server that is down
  // for a while loses the run nothing short of the failure limit.
  // A connect short of a local port is ridden out alike, and while
  // connections are open it does not count towards the failure limit.
  // Otherwise, as the window has it, the successor is asked for at once,
  // the refused client still in its place.
  bool ride_out_refusals = false;
  // An HTTP/1 response whose first bytes cannot begin a status line fails
  // at once, as not HTTP, its first line quoted. Otherwise, as the window
  // has it, its bytes are read as a response's until the connection ends.
  bool not_http_fails_at_once = false;
  // An item that fails once connected (a refusal, a time-out, a cut
  // response) counts as finished and failed, and its client goes on with
  // its successor; an SMTP session refused says QUIT before it closes.
  // Otherwise such an item ends without a count and its client with it.
  bool failed_items_finish = false;
  // A new start of the same engine (infinite mode) carries the totals of
  // the rounds before it, and the statistics keep every round's items.
  bool keep_round_totals = false;
  // Items started per second from the run's start, whatever happened to
  // earlier items; 0: a new item starts when one ends.
  double rate = 0;
  // The rate, or without one the thread limit, rises from 0 over this.
  Clock::TimePoint::duration ramp{};
  // Nothing starts this long after the run's start; zero: no such end.
  Clock::TimePoint::duration duration{};
  // Items started this soon after the run's start stay out of the statistics.
  Clock::TimePoint::duration warmup{};
  // The SMTP dialogue's extensions; the defaults give the window's dialogue.
  SmtpDialogueOptions smtp;
  // How HTTP clients ask; with a URL list, item k asks for entry k modulo its length.
  HttpRequestOptions http;
};

}  // namespace brennick

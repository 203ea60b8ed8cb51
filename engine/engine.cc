#include "engine/engine.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include "net/local_address.h"
#include "plan/server_address.h"
#include "tls/socket_transport_factory.h"

namespace brennick {
namespace {

// The system's constant method selector: the version-flexible client method.
constexpr int kTLSMethod = 2;
// Items a second one loop is given in a paced run, plain and with a TLS
// handshake each: about a third of what it can do, so that a busy machine
// does not put it behind its schedule.
constexpr double kPacedItemsPerLoop = 5000;
constexpr double kPacedTlsItemsPerLoop = 800;

std::unique_ptr<TLSContext> MakeTLSContext(const TLSLibrary* library,
                                           const TLSClientOptions& options) {
  // Unavailable TLS is silent: TLS items then fail at the session level.
  if (library == nullptr) return nullptr;
  return TLSContext::InitTLSContext(*library, kTLSMethod, options);
}

std::shared_ptr<TransportFactory> MakeTransports(const EngineOptions& options,
                                                 const CancelSignal& cancel,
                                                 const std::vector<DnsServer>& dns_servers,
                                                 TLSContext* tls) {
  if (options.transport_factory != nullptr) return options.transport_factory;
  return std::make_shared<SocketTransportFactory>(
      SocketSettings{options.client_timeout_ms, &cancel, options.ipv6_default, dns_servers,
                     options.dns_timeout_ms, nullptr, options.known_host,
                     options.source_addresses.empty()
                         ? nullptr
                         : std::make_shared<SourcePool>(options.source_addresses)},
      tls);
}

}  // namespace

Engine::Engine(const LiveValues& live, EngineOptions options)
    : live_(live),
      options_(std::move(options)),
      clock_(options_.clock ? options_.clock : std::make_shared<SteadyClock>()),
      tls_library_(options_.use_tls ? std::make_unique<TLSLibrary>(options_.tls_files) : nullptr),
      tls_context_(MakeTLSContext(tls_library_.get(), options_.tls_client)),
      dns_servers_(DnsServersFromList(options_.dns_server_list)),
      transports_(MakeTransports(options_, cancel_, dns_servers_, tls_context_.get())),
      // The TLS library's per-thread state goes with each client thread.
      thread_cache_([this] { ReleaseThreadState(); }, ThreadCache::kIdleLimit,
                    options_.client_stack_bytes),
      loops_(options_.execution == ClientExecution::kLoops
                 ? std::make_unique<ClientLoops>(
                       options_.loops, clock_, [this] { ReleaseThreadState(); },
                       options_.client_stack_bytes, [this] { return FinishedSoFar(); },
                       options_.loop_growth)
                 : nullptr),
      life_(*clock_, loops_.get(), cancel_, settled_),
      dispatcher_(Dispatcher::Parts{*this, live_, options_, *clock_, loops_.get(), thread_cache_,
                                    life_, settled_}),
      pacer_(options_, *clock_, loops_.get(), life_, dispatcher_.Tally().CounterLock()) {}

Engine::~Engine() {
  // What the loops' growth reads goes before they do.
  if (loops_ != nullptr) loops_->StopGrowing();
  Stop();
  life_.WaitForAll();
}

void Engine::ReleaseThreadState() const {
  if (tls_library_ != nullptr) tls_library_->ReleaseThreadState();
}

void Engine::FillClients(TestKind kind, RunFront& front) {
  pacer_.Begin();
  const Dispatcher::FillStart fill = dispatcher_.BeginFill(kind);
  if (fill.active < 0) return;
  if (loops_ != nullptr) {
    loops_->Place(LoopsFor(kind, fill.max_threads), ServerIsHere(fill.server_text));
  }
  if (options_.rate > 0) {
    pacer_.Fill(kind, front, dispatcher_, fill.start, fill.max_threads);
    return;
  }
  dispatcher_.Fill(kind, front, fill);
}

bool Engine::ServerIsHere(const std::string& server_text) const {
  const ServerAddress server = ParseServerAddress(CutTo(server_text), 0);
  if (!server.Address.empty()) return IsLocalAddress(server.Address);
  if (options_.known_host != nullptr && options_.known_host->name == server.HostName) {
    return IsLocalAddress(options_.known_host->answer.address);
  }
  return strcasecmp(server.HostName.c_str(), "localhost") == 0;
}

std::uint64_t Engine::FinishedSoFar() const {
  return static_cast<std::uint64_t>(
      std::max(dispatcher_.Tally().Counters().Finished.load(std::memory_order_relaxed), 0));
}

std::size_t Engine::Loops() const { return loops_ != nullptr ? loops_->Count() : 0; }

double Engine::TakeLoopLagMs() {
  if (loops_ == nullptr) return 0;
  return std::chrono::duration<double, std::milli>(loops_->TakeLag()).count();
}

std::int32_t Engine::LoopsFor(TestKind kind, std::int32_t clients) const {
  const Protocol* protocol = FindProtocol(options_.protocols, kind, options_);
  const bool tls =
      ReadPage(live_, kind).use_tls ||
      (protocol != nullptr && protocol->tls_within != nullptr && protocol->tls_within(options_));
  std::int32_t per_loop = kClientsPerLoop;
  if (protocol != nullptr && !tls) per_loop = protocol->plain_clients_per_loop(options_);
  std::int32_t loops = (std::max(clients, 1) + per_loop - 1) / per_loop;
  if (options_.rate > 0) {
    // A paced run's load is its rate, not its limit of clients alive.
    const double per_loop_rate = tls ? kPacedTlsItemsPerLoop : kPacedItemsPerLoop;
    loops = std::min(loops, static_cast<std::int32_t>(std::ceil(options_.rate / per_loop_rate)));
  }
  return std::max(loops, 1);
}

}  // namespace brennick

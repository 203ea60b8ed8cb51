// Reads arbitrary bytes as a server's HTTP/2 frames after its SETTINGS: a
// whole HTTP/2 session over the fault transport, the library's framing and
// this program's handling of the response's header block, body and ends.
// The first byte chooses the session: bits 0-3 the largest piece the peer's
// bytes come in, bit 4 the peer closes after them. The rest follows the
// server's SETTINGS once the client's request went out.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "http/http2_client_thread.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scripted_engine.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using fuzzing::Require;

constexpr std::array<std::int32_t, 16> kPieces = {0,  1,  2,   3,   4,    5,     8,     9,
                                                  13, 64, 255, 511, 1024, 16383, 16384, 65536};
constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// The header of the request's HEADERS frame on stream 1, END_STREAM and END_HEADERS.
constexpr std::string_view kRequestFrame("\x01\x05\x00\x00\x00\x01", 6);
// An empty SETTINGS frame: the server's connection preface.
constexpr std::string_view kServerSettings("\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9);
constexpr std::size_t kLongest = 60000;

void CheckSession(std::string_view input) {
  if (input.empty()) return;
  const auto flags = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  testing::FaultScript script;
  script.max_read = kPieces[flags & 0x0F];
  script.close_at_end = (flags & 0x10) != 0;
  script.steps.push_back(
      {std::string(kRequestFrame), std::string(kServerSettings) + std::string(input)});

  static fuzzing::ScriptedEngine scripted;
  Engine& engine = scripted.engine();
  const auto transports = scripted.Play(std::move(script));
  const CounterValues before = engine.Counters();
  ClientArgs args;
  args.HostName = "www.fuzz.test";
  args.Item = "/";
  args.Port = 80;
  args.Slot = engine.CurrentSlot(-1);
  static WorkerStorage storage;
  std::int64_t bytes_read = 0;
  {
    THTTP2ClientThread client(engine.Host(), args);
    client.Run(storage);
    bytes_read = client.LastIo().bytes_read;
  }

  const CounterValues counters = fuzzing::Moved(before, engine.Counters());
  Require(transports->Written().at(0).substr(0, kPreface.size()) == kPreface,
          "the connection starts with the client's preface");
  Require(counters.Finished == 1 && counters.Started == 0, "one item, no other client");
  Require(counters.Failed >= counters.HttpErrors, "an HTTP error is a failed item");
  Require(counters.HttpErrors <= 1, "one response is at most one HTTP error");
  Require(bytes_read == counters.Bytes, "every byte received is counted once");
  // A request the server did not process (GOAWAY, REFUSED_STREAM) goes out
  // again on a new connection of the same script, three tries in all.
  const auto connections = static_cast<std::int64_t>(transports->Written().size());
  Require(connections >= 1 && connections <= 3,
          "one connection, and at most two more for a request not processed");
  Require(counters.Bytes <=
              connections * static_cast<std::int64_t>(kServerSettings.size() + input.size()),
          "no more is counted than was sent");
  Require(transports->AllClosed() && engine.AliveClients() == 0, "the session cleaned up");
}

}  // namespace
}  // namespace brennick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > brennick::kLongest) return -1;
  brennick::CheckSession(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

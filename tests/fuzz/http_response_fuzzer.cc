// Reads arbitrary bytes as an HTTP response: the status line and header
// readers on their own, and a whole HTTP session over the fault transport,
// so that its split of header and body is checked against them. The first
// byte chooses the session: bits 0-3 the largest piece the peer's bytes come
// in, bit 4 the peer closes after its response, bit 5 TLS, bit 6 the
// connection breaks after as many bytes as the next two bytes say (bit 7: by
// a reset, else a close). The rest is the response.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/engine.h"
#include "http/http_client_thread.h"
#include "http/http_response.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/scripted_engine.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using fuzzing::Require;

// Around the session's own read size of 2048, and the smallest pieces.
constexpr std::array<std::int32_t, 16> kPieces = {0,  1,  2,   3,   4,    5,    7,    8,
                                                  13, 64, 255, 511, 1024, 2047, 2048, 4096};
constexpr std::string_view kRequest = "GET / HTTP/1.0\r\nHost: www.fuzz.test\r\n\r\n";
constexpr std::string_view kHeaderEnd = "\r\n\r\n";
// Beyond it the session stops looking for the header's end; kept clear of.
constexpr std::size_t kLongest = 60000;

void CheckReaders(std::string_view response) {
  const int status = StatusCode(response);
  Require(status == -1 || (status >= 0 && status <= 999), "a status has three digits");
  Require(status == -1 || response.substr(0, 5) == "HTTP/", "a status comes from a status line");
  Require(SuccessfulStatus(response) == (status >= 0 && status < 400),
          "success is a status below 400");
  const std::optional<std::int64_t> length = ContentLength(response);
  Require(!length || *length >= 0, "a Content-Length is not negative");
  // Named fields, the empty name, and a name from the response itself.
  const std::string_view own = response.substr(0, response.size() % 8);
  for (std::string_view name : {std::string_view("Content-Length:"), std::string_view("server:"),
                                std::string_view(), own}) {
    const std::string value = HeaderValue(response, name);
    Require(value.size() <= response.size() && response.find(value) != std::string_view::npos,
            "a header value is a piece of the response");
    Require(value.find("\r\n") == std::string::npos, "a header value ends at its line");
  }
}

void CheckSession(std::string_view input) {
  if (input.empty()) return;
  const auto flags = static_cast<std::uint8_t>(input.front());
  input.remove_prefix(1);
  testing::FaultScript script;
  script.max_read = kPieces[flags & 0x0F];
  script.close_at_end = (flags & 0x10) != 0;
  const bool tls = (flags & 0x20) != 0;
  std::string_view delivered = input;
  if ((flags & 0x40) != 0 && input.size() >= 2) {
    const auto cut = static_cast<std::int64_t>(static_cast<std::uint8_t>(input[0]) << 8 |
                                               static_cast<std::uint8_t>(input[1]));
    input.remove_prefix(2);
    script.read_cut = {cut, (flags & 0x80) != 0 ? IoResult{0, IoStatus::kReset, 10054}
                                                : IoResult{0, IoStatus::kClosed}};
    delivered = input.substr(0, static_cast<std::size_t>(cut));
  } else {
    delivered = input;
  }
  script.steps.push_back({std::string(kHeaderEnd), std::string(input)});

  static fuzzing::ScriptedEngine scripted;
  Engine& engine = scripted.engine();
  const auto transports = scripted.Play(std::move(script));
  const CounterValues before = engine.Counters();
  ClientArgs args;
  args.HostName = "www.fuzz.test";
  args.Item = "/";
  args.Port = tls ? 443 : 80;
  args.UseTLS = tls;
  args.Slot = engine.CurrentSlot(-1);
  static WorkerStorage storage;
  std::int64_t bytes_read = 0;
  {
    THTTPClientThread client(engine.Host(), args);
    client.Run(storage);
    bytes_read = client.LastIo().bytes_read;
  }

  // What the readers say of the bytes that came is what the session counts.
  const std::size_t header_end = delivered.find(kHeaderEnd);
  const std::size_t block = header_end == std::string_view::npos ? std::string_view::npos
                                                                 : header_end + kHeaderEnd.size();
  const int status = block == std::string_view::npos ? -1 : StatusCode(delivered.substr(0, block));
  const std::optional<std::int64_t> length =
      block == std::string_view::npos ? std::nullopt : ContentLength(delivered.substr(0, block));
  const auto all = static_cast<std::int64_t>(delivered.size());
  const CounterValues counters = fuzzing::Moved(before, engine.Counters());
  Require(transports->Written().at(0) == kRequest, "the request goes out whole and alone");
  Require(counters.Finished == 1 && counters.Started == 0, "one item, no other client");
  Require(counters.Failed >= counters.HttpErrors, "an HTTP error is a failed item");
  if (block != std::string_view::npos) {
    Require(counters.HttpErrors <= (status >= 400 ? 1 : 0),
            "an HTTP error is a response of 400 and above");
    Require(status >= 200 || counters.Failed == 1, "a response without a final status fails");
    if (length && static_cast<std::int64_t>(delivered.size() - block) >= *length) {
      Require(counters.HttpErrors == (status >= 400 ? 1 : 0),
              "a whole response of 400 and above is an HTTP error");
    }
  }
  Require(bytes_read == counters.Bytes, "every byte received is counted once");
  if (!length || static_cast<std::int64_t>(delivered.size() - block) < *length) {
    Require(counters.Bytes == all, "without a whole announced body, all is read");
  } else {
    Require(counters.Bytes >= static_cast<std::int64_t>(block) + *length && counters.Bytes <= all,
            "an announced body ends the read once it is whole");
  }
  Require(transports->AllClosed() && engine.AliveClients() == 0, "the session cleaned up");
}

}  // namespace
}  // namespace brennick

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > brennick::kLongest) return -1;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  brennick::CheckReaders(input);
  brennick::CheckSession(input);
  return 0;
}

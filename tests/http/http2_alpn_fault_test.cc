#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stats/http2_reason.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/fault_transport.h"
#include "tests/support/http2_frames.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::FaultRecord;
using testing::FaultScript;
using testing::FaultTransportFactory;
using namespace testing::http2;

// The tail of the header of the client's first request: a GET's HEADERS,
// END_STREAM and END_HEADERS, on stream 1.
const std::string kRequestOnStreamOne("\x01\x05\x00\x00\x00\x01", 6);

const std::string kServerPreface = Frame(kSettings, 0, 0, "") + Frame(kSettings, kAck, 0, "");
const std::string kResponse =
    Frame(kHeaders, kEndHeaders, 1, kStatus200) + Frame(kData, kEndStream, 1, "hello");

// A server that agreed to `alpn` in the handshake, then answers in HTTP/2
// whatever it agreed to.
FaultScript H2Peer(std::string alpn, void (*edit)(FaultScript&) = nullptr) {
  FaultScript script;
  script.steps = {{kPreface, kServerPreface}, {kRequestOnStreamOne, kResponse}};
  script.alpn = std::move(alpn);
  if (edit != nullptr) edit(script);
  return script;
}

struct AlpnRow {
  const char* name;
  FaultScript script;
  // The session ran: the client sent its preface and request and read the response.
  bool served;
  std::map<ErrorKey, std::uint64_t> errors = {};
  std::int64_t handshakes = 1;
};

void PrintTo(const AlpnRow& row, std::ostream* os) { *os << row.name; }

class Http2AlpnFault : public ::testing::TestWithParam<AlpnRow> {};

TEST_P(Http2AlpnFault, Http2RunsOverTlsOnlyWhereTheServerSelectedIt) {
  const AlpnRow& row = GetParam();
  auto transports = std::make_shared<FaultTransportFactory>(row.script);
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  options.http.http2 = true;
  EngineRun run(options);
  run.StartHttp("www.example.test", "/index.html", 1, 1, true);
  ASSERT_TRUE(run.Finish());

  const CounterValues counters = run.counters();
  EXPECT_EQ(counters.Started, 1);
  EXPECT_EQ(counters.Active, 0);
  EXPECT_EQ(counters.Finished, row.served ? 1 : 0);
  EXPECT_EQ(counters.HttpErrors, 0);
  const StatisticsSnapshot statistics = run.engine().Statistics();
  EXPECT_EQ(statistics.errors, row.errors);
  EXPECT_EQ(statistics.Count(OutcomeKind::kFinished), row.served ? 1U : 0U);
  std::map<int, std::uint64_t> statuses;
  if (row.served) statuses[200] = 1;
  EXPECT_EQ(statistics.http_status, statuses);
  EXPECT_EQ(counters.Bytes,
            row.served ? static_cast<std::int64_t>(kServerPreface.size() + kResponse.size()) : 0);
  EXPECT_EQ(run.engine().Totals().tls_handshakes, row.handshakes);

  const std::vector<FaultRecord> records = transports->Records();
  ASSERT_EQ(records.size(), 1U);
  const FaultRecord& record = records.front();
  EXPECT_EQ(record.tls_from, 0);
  EXPECT_TRUE(record.client_speaks_first);
  EXPECT_TRUE(record.closed);
  if (row.served) {
    EXPECT_EQ(record.written.rfind(kPreface, 0), 0U);
    EXPECT_NE(record.written.find(kRequestOnStreamOne), std::string::npos);
  } else {
    // Not a byte in a protocol the server did not choose.
    EXPECT_EQ(record.written, "");
  }
}

const ErrorKey kNotSelected{OutcomeKind::kTlsFailed, Phase::kRequest, kHttp2NotSelected};

INSTANTIATE_TEST_SUITE_P(
    Faults, Http2AlpnFault,
    ::testing::Values(AlpnRow{"H2Selected", H2Peer("h2"), true},
                      // Each TLS read in its own piece, as records may come.
                      AlpnRow{"H2SelectedByteByByte",
                              H2Peer("h2", [](FaultScript& s) { s.max_read = 1; }), true},
                      AlpnRow{"Http11Selected", H2Peer("http/1.1"), false, {{kNotSelected, 1}}},
                      AlpnRow{"NoneSelected", H2Peer(""), false, {{kNotSelected, 1}}},
                      AlpnRow{"HandshakeFails",
                              H2Peer("h2", [](FaultScript& s) { s.handshake_fails = true; }),
                              false,
                              {{ErrorKey{OutcomeKind::kTlsFailed, Phase::kTls, 1}, 1}},
                              0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using testing::Cut;
using testing::EngineRun;
using testing::FaultScript;
using testing::FaultTransportFactory;
using testing::MessageBytes;
using testing::PeerStep;
using testing::TempDir;

const std::string kEnvelope =
    "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\nDATA\r\n";
// Several chunks of the body, so that writes are corked and split.
const std::string kMessage = MessageBytes(5000);
const std::string kDelivered = kEnvelope + kMessage + "\r\n.\r\nQUIT\r\n";

// The counters of the Parts and what went over the one connection.
struct Expected {
  std::int32_t started = 1;
  std::int32_t finished = 0;
  std::int32_t failures = 0;
  std::string wire;  // also the bytes counted
  std::map<int, std::int32_t> codes = {};
};

struct FaultCase {
  const char* name;
  FaultScript script;
  bool tls;
  Expected expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

FaultScript SmtpPeer(void (*edit)(FaultScript&) = nullptr) {
  FaultScript script;
  script.steps = {{"", "220 ready\r\n"},
                  {"\r\n", "250 sender ok\r\n"},
                  {"\r\n", "250 recipient ok\r\n"},
                  {"\r\n", "354 go ahead\r\n"},
                  {"\r\n.\r\n", "250 queued\r\n"}};
  if (edit != nullptr) edit(script);
  return script;
}

class SmtpFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SmtpFaultTest, CountsAsTodayAndSendsExactlyTheseBytes) {
  const FaultCase& c = GetParam();
  auto transports = std::make_shared<FaultTransportFactory>(c.script);
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  EngineRun run(options);
  TempDir dir;
  SmtpPage page = run.Page("mail.example.test", dir.Write("m.eml", kMessage));
  page.MaxEdit = "1";
  page.SSLSMTP = c.tls;
  run.Start(page);
  ASSERT_TRUE(run.Finish());

  EXPECT_EQ(run.counters().Started, c.expected.started);
  EXPECT_EQ(run.counters().Finished, c.expected.finished);
  EXPECT_EQ(run.counters().SocketFailures, c.expected.failures);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.counters().Bytes, static_cast<std::int64_t>(c.expected.wire.size()));
  EXPECT_EQ(run.engine().FailureCodes(), c.expected.codes);
  EXPECT_EQ(transports->Opens(), 1u);
  const auto written = transports->Written();
  EXPECT_EQ(written.empty() ? std::string() : written.front(), c.expected.wire);
  EXPECT_TRUE(transports->AllClosed());
}

const std::size_t kMidBody = kEnvelope.size() + 3000;

INSTANTIATE_TEST_SUITE_P(
    Faults, SmtpFaultTest,
    ::testing::Values(
        FaultCase{"Clean", SmtpPeer(), false, {1, 1, 0, kDelivered}},
        FaultCase{"OverTls", SmtpPeer(), true, {1, 1, 0, kDelivered}},
        FaultCase{"ShortWrites",
                  SmtpPeer([](FaultScript& s) { s.max_write = 7; }),
                  false,
                  {1, 1, 0, kDelivered}},
        FaultCase{"RepliesByteByByte",
                  SmtpPeer([](FaultScript& s) { s.max_read = 1; }),
                  true,
                  {1, 1, 0, kDelivered}},
        FaultCase{
            "ResetMidBody",
            SmtpPeer([](FaultScript& s) {
              s.write_cut = Cut{static_cast<std::int64_t>(kMidBody), {0, IoStatus::kReset, 10054}};
            }),
            false,
            {1, 0, 0, kDelivered.substr(0, kMidBody)}},
        FaultCase{
            "BodyStalled",
            SmtpPeer([](FaultScript& s) {
              s.write_cut = Cut{static_cast<std::int64_t>(kMidBody), {0, IoStatus::kTimedOut}};
            }),
            false,
            {1, 0, 0, kDelivered.substr(0, kMidBody)}},
        FaultCase{"NoAnswerToRcpt",
                  SmtpPeer([](FaultScript& s) { s.silent_step = 2; }),
                  false,
                  {1, 0, 0, "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\n"}},
        FaultCase{"GreetingCutByClose",
                  SmtpPeer([](FaultScript& s) {
                    s.read_cut = Cut{3, {0, IoStatus::kClosed}};
                  }),
                  false,
                  {1, 0, 0, ""}},
        FaultCase{"HandshakeFails",
                  SmtpPeer([](FaultScript& s) { s.handshake_fails = true; }),
                  true,
                  {1, 0, 0, ""}},
        FaultCase{"ConnectRefused",
                  SmtpPeer([](FaultScript& s) {
                    s.connect_failure = {0, IoStatus::kFailed, 10061};
                  }),
                  false,
                  {0, 0, 0, "", {{10061, 1}}}},
        FaultCase{"ConnectTimedOut",
                  SmtpPeer([](FaultScript& s) {
                    s.connect_failure = {0, IoStatus::kTimedOut, 10060};
                  }),
                  false,
                  {0, 0, 1, "", {{10060, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HttpFaultCase {
  const char* name;
  FaultScript script;
  std::int32_t finished;
  std::int32_t http_errors;
  std::int64_t bytes;
};

void PrintTo(const HttpFaultCase& c, std::ostream* os) { *os << c.name; }

const std::string kResponse = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";

FaultScript HttpPeer(void (*edit)(FaultScript&) = nullptr) {
  FaultScript script;
  script.steps = {{"\r\n\r\n", kResponse}};
  script.close_at_end = true;
  if (edit != nullptr) edit(script);
  return script;
}

class HttpFaultTest : public ::testing::TestWithParam<HttpFaultCase> {};

TEST_P(HttpFaultTest, CountsAsToday) {
  const HttpFaultCase& c = GetParam();
  auto transports = std::make_shared<FaultTransportFactory>(c.script);
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  EngineRun run(options);
  run.StartHttp("www.example.test", "/", 1);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.counters().Finished, c.finished);
  EXPECT_EQ(run.counters().HttpErrors, c.http_errors);
  EXPECT_EQ(run.counters().Bytes, c.bytes);
  EXPECT_EQ(run.counters().Active, 0);
  const auto written = transports->Written();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written.front(), "GET / HTTP/1.0\r\nHost: www.example.test\r\n\r\n");
}

const auto kResponseSize = static_cast<std::int64_t>(kResponse.size());

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpFaultTest,
    ::testing::Values(
        HttpFaultCase{"Clean", HttpPeer(), 1, 0, kResponseSize},
        HttpFaultCase{"ByteByByte", HttpPeer([](FaultScript& s) { s.max_read = 1; }), 1, 0,
                      kResponseSize},
        HttpFaultCase{"ShortWrites", HttpPeer([](FaultScript& s) { s.max_write = 3; }), 1, 0,
                      kResponseSize},
        HttpFaultCase{"ResetInTheStatusLine", HttpPeer([](FaultScript& s) {
                        s.read_cut = Cut{10, {0, IoStatus::kReset, 10054}};
                      }),
                      1, 1, 10},
        HttpFaultCase{"NoResponse", HttpPeer([](FaultScript& s) { s.silent_step = 0; }), 1, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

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

// How the one item ended: finished, or one error of this kind, phase and code.
struct Ended {
  OutcomeKind kind = OutcomeKind::kFinished;
  Phase phase = Phase::kConnect;
  int code = 0;
};
constexpr Ended kFinished{};

void ExpectEnded(const StatisticsSnapshot& s, const Ended& e) {
  if (e.kind == OutcomeKind::kFinished) {
    EXPECT_EQ(s.Count(OutcomeKind::kFinished), 1u);
    EXPECT_TRUE(s.errors.empty());
    return;
  }
  ASSERT_EQ(s.errors.size(), 1u);
  const auto& [key, count] = *s.errors.begin();
  EXPECT_EQ(OutcomeKindName(key.kind), OutcomeKindName(e.kind));
  EXPECT_EQ(PhaseName(key.phase), PhaseName(e.phase));
  EXPECT_EQ(key.code, e.code);
  EXPECT_EQ(count, 1u);
}

// The counters of the Parts, what went over the one connection, and how
// the item ended.
struct Expected {
  std::int32_t started = 1;
  std::int32_t finished = 0;
  std::int32_t failures = 0;
  std::string wire;  // also the bytes counted
  Ended ended = kFinished;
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
  // The server greets first, unless TLS starts the connection.
  EXPECT_EQ(transports->ClientSpeaksFirst(), std::vector<bool>(written.size(), c.tls));
  EXPECT_TRUE(transports->AllClosed());
  ExpectEnded(run.engine().Statistics(), c.expected.ended);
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
            {1, 0, 0, kDelivered.substr(0, kMidBody), {OutcomeKind::kReset, Phase::kBody, 10054}}},
        FaultCase{
            "BodyStalled",
            SmtpPeer([](FaultScript& s) {
              s.write_cut = Cut{static_cast<std::int64_t>(kMidBody), {0, IoStatus::kTimedOut}};
            }),
            false,
            {1, 0, 0, kDelivered.substr(0, kMidBody), {OutcomeKind::kTimedOut, Phase::kBody}}},
        FaultCase{"NoAnswerToRcpt",
                  SmtpPeer([](FaultScript& s) { s.silent_step = 2; }),
                  false,
                  {1,
                   0,
                   0,
                   "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\n",
                   {OutcomeKind::kTimedOut, Phase::kRcpt}}},
        FaultCase{"RcptRejected",
                  SmtpPeer([](FaultScript& s) { s.steps[2].reply = "550 no such user\r\n"; }),
                  false,
                  {1,
                   0,
                   0,
                   "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\n",
                   {OutcomeKind::kRejected, Phase::kRcpt, 550}}},
        FaultCase{"MailRejected",
                  SmtpPeer([](FaultScript& s) { s.steps[1].reply = "553 bad sender\r\n"; }),
                  false,
                  {1,
                   0,
                   0,
                   "MAIL From:sender@example.test\r\n",
                   {OutcomeKind::kRejected, Phase::kMail, 553}}},
        FaultCase{"DataRejected",
                  SmtpPeer([](FaultScript& s) { s.steps[3].reply = "554 no data\r\n"; }),
                  false,
                  {1, 0, 0, kEnvelope, {OutcomeKind::kRejected, Phase::kData, 554}}},
        FaultCase{"MessageRejected",
                  SmtpPeer([](FaultScript& s) { s.steps[4].reply = "552 too big\r\n"; }),
                  false,
                  {1,
                   0,
                   0,
                   kEnvelope + kMessage + "\r\n.\r\n",
                   {OutcomeKind::kRejected, Phase::kEndOfData, 552}}},
        FaultCase{"GreetingRefused",
                  SmtpPeer([](FaultScript& s) { s.steps[0].reply = "554 go away\r\n"; }),
                  false,
                  {1, 0, 0, "", {OutcomeKind::kRejected, Phase::kGreeting, 554}}},
        FaultCase{"GreetingCutByClose",
                  SmtpPeer([](FaultScript& s) {
                    s.read_cut = Cut{3, {0, IoStatus::kClosed}};
                  }),
                  false,
                  {1, 0, 0, "", {OutcomeKind::kClosedEarly, Phase::kGreeting}}},
        FaultCase{"HandshakeFails",
                  SmtpPeer([](FaultScript& s) { s.handshake_fails = true; }),
                  true,
                  {1, 0, 0, "", {OutcomeKind::kTlsFailed, Phase::kTls, 1}}},
        FaultCase{
            "ConnectRefused",
            SmtpPeer(
                [](FaultScript& s) {
                  s.connect_failure = {0, IoStatus::kFailed, 10061};
                }),
            false,
            {0, 0, 0, "", {OutcomeKind::kConnectFailed, Phase::kConnect, 10061}, {{10061, 1}}}},
        FaultCase{
            "ConnectTimedOut",
            SmtpPeer(
                [](FaultScript& s) {
                  s.connect_failure = {0, IoStatus::kTimedOut, 10060};
                }),
            false,
            {0, 0, 1, "", {OutcomeKind::kConnectFailed, Phase::kConnect, 10060}, {{10060, 1}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HttpFaultCase {
  const char* name;
  FaultScript script;
  std::int32_t finished;
  std::int32_t http_errors;
  std::int64_t bytes;
  Ended ended = kFinished;
  // Of the response whose status line was read, whole or not; 0: none was.
  int status = 200;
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
  EXPECT_EQ(transports->ClientSpeaksFirst(), std::vector<bool>{true});
  const StatisticsSnapshot stats = run.engine().Statistics();
  ExpectEnded(stats, c.ended);
  // Every item once under its status, when one was read, and once as a
  // success or a failure.
  EXPECT_EQ(run.counters().Failed, c.ended.kind == OutcomeKind::kFinished ? 0 : 1);
  std::map<int, std::uint64_t> statuses;
  if (c.status != 0) statuses[c.status] = 1;
  EXPECT_EQ(stats.http_status, statuses);
}

const auto kResponseSize = static_cast<std::int64_t>(kResponse.size());

INSTANTIATE_TEST_SUITE_P(
    Faults, HttpFaultTest,
    ::testing::Values(HttpFaultCase{"Clean", HttpPeer(), 1, 0, kResponseSize},
                      HttpFaultCase{"ByteByByte", HttpPeer([](FaultScript& s) { s.max_read = 1; }),
                                    1, 0, kResponseSize},
                      HttpFaultCase{"ShortWrites",
                                    HttpPeer([](FaultScript& s) { s.max_write = 3; }), 1, 0,
                                    kResponseSize},
                      HttpFaultCase{"ResetInTheStatusLine",
                                    HttpPeer([](FaultScript& s) {
                                      s.read_cut = Cut{10, {0, IoStatus::kReset, 10054}};
                                    }),
                                    1,
                                    0,
                                    10,
                                    {OutcomeKind::kReset, Phase::kHeader, 10054},
                                    0},
                      HttpFaultCase{"NoResponse",
                                    HttpPeer([](FaultScript& s) { s.silent_step = 0; }),
                                    1,
                                    0,
                                    0,
                                    {OutcomeKind::kTimedOut, Phase::kHeader},
                                    0},
                      HttpFaultCase{"ClosedWithoutAResponse",
                                    HttpPeer([](FaultScript& s) { s.steps[0].reply.clear(); }),
                                    1,
                                    0,
                                    0,
                                    {OutcomeKind::kClosedEarly, Phase::kHeader},
                                    0},
                      HttpFaultCase{"NotFound",
                                    HttpPeer([](FaultScript& s) {
                                      s.steps[0].reply =
                                          "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
                                    }),
                                    1,
                                    1,
                                    45,
                                    {OutcomeKind::kRejected, Phase::kResponseBody, 404},
                                    404},
                      // Taken in 2048-byte pieces, however large the read: what
                      // came past the length counts up to the end of its piece.
                      HttpFaultCase{"PastTheLength", HttpPeer([](FaultScript& s) {
                                      s.steps[0].reply += std::string(5000, 'x');
                                    }),
                                    1, 0, 2048},
                      HttpFaultCase{"LongBodyInOneBurst", HttpPeer([](FaultScript& s) {
                                      s.steps[0].reply =
                                          "HTTP/1.0 200 OK\r\nContent-Length: "
                                          "100000\r\n\r\n" +
                                          std::string(100000, 'b');
                                    }),
                                    1, 0, 100000 + 43},
                      HttpFaultCase{"BodyCutShort",
                                    HttpPeer([](FaultScript& s) {
                                      s.read_cut = Cut{kResponseSize - 2, {0, IoStatus::kClosed}};
                                    }),
                                    1,
                                    0,
                                    kResponseSize - 2,
                                    {OutcomeKind::kClosedEarly, Phase::kResponseBody}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/engine_fixture.h"
#include "tests/support/fault_transport.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::FaultRecord;
using testing::FaultScript;
using testing::FaultTransportFactory;
using testing::Resumption;
using testing::TempDir;

const std::string kMessage = "Subject: t\r\n\r\nbody\r\n";
const std::string kEhlo = "EHLO brennick.local\r\n";
const std::string kAskForTls = kEhlo + "STARTTLS\r\n";
const std::string kDelivered =
    "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\nDATA\r\n" + kMessage +
    "\r\n.\r\nQUIT\r\n";
const auto kTlsFrom = static_cast<std::int64_t>(kAskForTls.size());

// A server that offers STARTTLS, goes ahead with it and takes the message
// over TLS; its EHLO reply after the handshake offers nothing more.
FaultScript StartTlsPeer(void (*edit)(FaultScript&) = nullptr) {
  FaultScript script;
  script.steps = {{"", "220 ready\r\n"},         {"\r\n", "250-fault\r\n250 STARTTLS\r\n"},
                  {"\r\n", "220 go ahead\r\n"},  {"\r\n", "250 fault\r\n"},
                  {"\r\n", "250 sender ok\r\n"}, {"\r\n", "250 recipient ok\r\n"},
                  {"\r\n", "354 go ahead\r\n"},  {"\r\n.\r\n", "250 queued\r\n"},
                  {"\r\n", "221 bye\r\n"}};
  if (edit != nullptr) edit(script);
  return script;
}

struct StartTlsRow {
  const char* name;
  FaultScript script;
  int items = 1;
  bool tls_resume = false;
  // Each connection's, alike: what the client wrote, and where TLS began in it.
  std::string wire;
  std::int64_t tls_from;
  std::int32_t finished;
  std::map<ErrorKey, std::uint64_t> errors = {};
  std::int64_t handshakes;
  std::int64_t resumed = 0;
};

void PrintTo(const StartTlsRow& row, std::ostream* os) { *os << row.name; }

class SmtpStartTlsFault : public ::testing::TestWithParam<StartTlsRow> {};

TEST_P(SmtpStartTlsFault, TheDialogueGoesOnOverTlsOrEndsWhereTlsFailed) {
  const StartTlsRow& row = GetParam();
  auto transports = std::make_shared<FaultTransportFactory>(row.script);
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  options.smtp.starttls = true;
  options.tls_resume = row.tls_resume;
  EngineRun run(options);
  TempDir dir;
  SmtpPage page = run.Page("mail.example.test", dir.Write("m.eml", kMessage), row.items);
  page.MaxEdit = "1";
  run.Start(page);
  ASSERT_TRUE(run.Finish());

  EXPECT_EQ(run.counters().Started, row.items);
  EXPECT_EQ(run.counters().Finished, row.finished);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.engine().Statistics().errors, row.errors);
  const std::vector<FaultRecord> records = transports->Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(row.items));
  for (const FaultRecord& record : records) {
    EXPECT_EQ(record.written, row.wire);
    EXPECT_EQ(record.tls_from, row.tls_from);
    // Plain at the connect: the server greets first.
    EXPECT_FALSE(record.client_speaks_first);
    EXPECT_TRUE(record.closed);
  }
  const RunTotals totals = run.engine().Totals();
  EXPECT_EQ(totals.tls_handshakes, row.handshakes);
  EXPECT_EQ(totals.tls_resumed, row.resumed);
}

const ErrorKey kTlsRefused{OutcomeKind::kTlsFailed, Phase::kTls, 0};
const ErrorKey kHandshakeFailed{OutcomeKind::kTlsFailed, Phase::kTls, 1};
const ErrorKey kStartTlsNotOffered{OutcomeKind::kNotOffered, Phase::kStartTls, 0};

INSTANTIATE_TEST_SUITE_P(
    Faults, SmtpStartTlsFault,
    ::testing::Values(
        // EHLO again once TLS is up, and the whole message under it.
        StartTlsRow{.name = "DeliversOverTls",
                    .script = StartTlsPeer(),
                    .wire = kAskForTls + kEhlo + kDelivered,
                    .tls_from = kTlsFrom,
                    .finished = 1,
                    .handshakes = 1},
        StartTlsRow{.name = "RepliesByteByByte",
                    .script = StartTlsPeer([](FaultScript& s) { s.max_read = 1; }),
                    .wire = kAskForTls + kEhlo + kDelivered,
                    .tls_from = kTlsFrom,
                    .finished = 1,
                    .handshakes = 1},
        // A client's second connection offers the session its first one got.
        StartTlsRow{
            .name = "TheSecondMessageResumes",
            .script = StartTlsPeer([](FaultScript& s) { s.resumption = Resumption::kAfterFirst; }),
            .items = 2,
            .tls_resume = true,
            .wire = kAskForTls + kEhlo + kDelivered,
            .tls_from = kTlsFrom,
            .finished = 2,
            .handshakes = 2,
            .resumed = 1},
        // Nothing goes out after the 220: no TLS session could be had.
        StartTlsRow{.name = "NoTlsSession",
                    .script = StartTlsPeer([](FaultScript& s) { s.start_tls_fails = true; }),
                    .wire = kAskForTls,
                    .tls_from = -1,
                    .finished = 0,
                    .errors = {{kTlsRefused, 1}},
                    .handshakes = 0},
        StartTlsRow{.name = "HandshakeFails",
                    .script = StartTlsPeer([](FaultScript& s) { s.handshake_fails = true; }),
                    .wire = kAskForTls,
                    .tls_from = kTlsFrom,
                    .finished = 0,
                    .errors = {{kHandshakeFailed, 1}},
                    .handshakes = 0},
        // Without the offer the client says QUIT, in plain text.
        StartTlsRow{.name = "NotOffered",
                    .script = StartTlsPeer([](FaultScript& s) {
                      s.steps[1].reply = "250-fault\r\n250 PIPELINING\r\n";
                    }),
                    .wire = kEhlo + "QUIT\r\n",
                    .tls_from = -1,
                    .finished = 0,
                    .errors = {{kStartTlsNotOffered, 1}},
                    .handshakes = 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

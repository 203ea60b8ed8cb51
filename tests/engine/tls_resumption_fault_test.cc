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

// Both over TLS from the first byte, a connection an item.
FaultScript HttpsPeer(Resumption resumption) {
  FaultScript script;
  script.steps = {{"\r\n\r\n", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}};
  script.close_at_end = true;
  script.resumption = resumption;
  return script;
}

FaultScript SmtpsPeer(Resumption resumption) {
  FaultScript script;
  script.steps = {{"", "220 ready\r\n"},
                  {"\r\n", "250 sender ok\r\n"},
                  {"\r\n", "250 recipient ok\r\n"},
                  {"\r\n", "354 go ahead\r\n"},
                  {"\r\n.\r\n", "250 queued\r\n"}};
  script.resumption = resumption;
  return script;
}

struct ResumptionRow {
  const char* name;
  FaultScript script;
  bool smtp;
  bool tls_resume;
  int clients;
  int items;
  std::int64_t resumed;  // of `items` handshakes
};

void PrintTo(const ResumptionRow& row, std::ostream* os) { *os << row.name; }

class TlsResumptionFault : public ::testing::TestWithParam<ResumptionRow> {};

TEST_P(TlsResumptionFault, TheRunCountsTheHandshakesThatResumed) {
  const ResumptionRow& row = GetParam();
  auto transports = std::make_shared<FaultTransportFactory>(row.script);
  EngineOptions options = EngineRun::Options(1000);
  options.transport_factory = transports;
  options.tls_resume = row.tls_resume;
  EngineRun run(options);
  TempDir dir;
  if (row.smtp) {
    SmtpPage page =
        run.Page("mail.example.test", dir.Write("m.eml", "Subject: t\r\n\r\nbody\r\n"), row.items);
    page.MaxEdit = std::to_string(row.clients);
    page.SSLSMTP = true;
    run.Start(page);
  } else {
    run.StartHttp("www.example.test", "/", row.items, row.clients, true);
  }
  ASSERT_TRUE(run.Finish());

  EXPECT_EQ(run.counters().Finished, row.items);
  EXPECT_EQ(run.counters().Active, 0);
  const RunTotals totals = run.engine().Totals();
  EXPECT_EQ(totals.tls_handshakes, row.items);
  EXPECT_EQ(totals.tls_resumed, row.resumed);
  // Each connection's handshake counted once, as its transport told it.
  const std::vector<FaultRecord> records = transports->Records();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(row.items));
  std::int64_t resumed = 0;
  for (const FaultRecord& record : records) {
    EXPECT_EQ(record.handshakes, 1);
    resumed += record.resumed;
  }
  EXPECT_EQ(resumed, row.resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TlsResumptionFault,
    ::testing::Values(ResumptionRow{"HttpsAfterTheFirst", HttpsPeer(Resumption::kAfterFirst), false,
                                    true, 1, 3, 2},
                      ResumptionRow{"SmtpsAfterTheFirst", SmtpsPeer(Resumption::kAfterFirst), true,
                                    true, 1, 3, 2},
                      // Every client's chain of items keeps a session of its own.
                      ResumptionRow{"EachClientsFirstIsFull", HttpsPeer(Resumption::kAfterFirst),
                                    false, true, 2, 6, 4},
                      // Without tls_resume a client keeps no session to offer.
                      ResumptionRow{"NothingOfferedWithoutTlsResume",
                                    HttpsPeer(Resumption::kAfterFirst), false, false, 1, 3, 0},
                      ResumptionRow{"TheServerNeverResumes", HttpsPeer(Resumption::kNever), false,
                                    true, 1, 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

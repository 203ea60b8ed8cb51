#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "smtp/smtp_client_thread.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"

namespace brennick {
namespace {

using testing::Certificate;
using testing::EngineRun;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

const std::string kMessage = "Subject: t\r\n\r\nbody\r\n";
const std::string kEhlo = "EHLO brennick.local\r\n";
const std::string kEnvelope =
    "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\nDATA\r\n";
const std::string kDelivered = kEnvelope + kMessage + "\r\n.\r\nQUIT\r\n";
const std::string kPassword = "s3cr3t-pw";
// "\0user\0s3cr3t-pw" and its two halves, in base64.
const std::string kAuthPlain = "AUTH PLAIN AHVzZXIAczNjcjN0LXB3\r\n";
const std::string kAuthLogin = "AUTH LOGIN\r\ndXNlcg==\r\nczNjcjN0LXB3\r\n";

struct ScriptedRun {
  std::vector<std::string> wires;  // each connection's bytes, in accept order
  CounterValues counters;
  StatisticsSnapshot statistics;
};

struct SessionSetup {
  SmtpDialogueOptions options;
  SmtpReplies replies;
  std::string to = "rcpt@example.test";
  bool helo = false;
  bool smtps = false;  // TLS from the first byte
  int items = 1;
};

// Runs `setup.items` items on one client against the scripted server; TLS
// with a fresh certificate when the dialogue needs one.
ScriptedRun RunScripted(SessionSetup setup) {
  TempDir dir;
  Certificate certificate(dir);
  EXPECT_TRUE(certificate.made);
  setup.replies.cert = certificate.cert;
  setup.replies.key = certificate.key;
  const SmtpReplies replies = setup.replies;
  const bool smtps = setup.smtps;
  ScriptedServer server([replies, smtps](Peer& peer) {
    if (smtps && !peer.StartTls(replies.cert, replies.key)) return;
    SmtpDialogue(peer, replies);
  });
  EngineOptions options = EngineRun::Options(2000);
  options.smtp = setup.options;
  EngineRun run(options);
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", kMessage), setup.items);
  page.MaxEdit = "1";
  page.SendHELO = setup.helo;
  page.SSLSMTP = setup.smtps;
  page.ToEdit = setup.to;
  run.Start(page);
  EXPECT_TRUE(run.Finish());
  ScriptedRun result;
  result.counters = run.counters();
  result.statistics = run.engine().Statistics();
  EXPECT_EQ(result.counters.Active, 0);
  // Every client has gone: what was accepted is all there will be.
  std::size_t connections = 0;
  while (server.WaitForAccepted(connections + 1, std::chrono::milliseconds(0))) ++connections;
  EXPECT_TRUE(server.WaitForConnections(connections));
  result.wires = server.Transcripts();
  return result;
}

SmtpDialogueOptions Options(const std::function<void(SmtpDialogueOptions&)>& edit) {
  SmtpDialogueOptions options;
  edit(options);
  return options;
}

SmtpReplies Replies(const std::function<void(SmtpReplies&)>& edit) {
  SmtpReplies replies;
  edit(replies);
  return replies;
}

SmtpDialogueOptions Auth(SmtpAuthMechanism mechanism, bool starttls = false) {
  return Options([=](SmtpDialogueOptions& o) {
    o.auth = mechanism;
    o.user = "user";
    o.password = kPassword;
    o.starttls = starttls;
  });
}

struct DialogueRow {
  const char* name;
  SmtpDialogueOptions options;
  SmtpReplies replies;
  bool helo;
  std::string to;
  std::string wire;  // what the server read, in plain text also under TLS
  std::int32_t finished;
  std::optional<ErrorKey> error;  // how the item ended when it did not finish
};

void PrintTo(const DialogueRow& row, std::ostream* os) { *os << row.name; }

class SmtpExtendedDialogue : public ::testing::TestWithParam<DialogueRow> {};

TEST_P(SmtpExtendedDialogue, SendsExactlyTheseBytes) {
  const DialogueRow& row = GetParam();
  SessionSetup setup;
  setup.options = row.options;
  setup.replies = row.replies;
  setup.helo = row.helo;
  setup.to = row.to;
  const ScriptedRun run = RunScripted(setup);
  ASSERT_EQ(run.wires.size(), 1U);
  EXPECT_EQ(run.wires[0], row.wire);
  EXPECT_EQ(run.counters.Finished, row.finished);
  EXPECT_EQ(run.counters.Started, 1);
  if (row.error) {
    EXPECT_EQ(run.statistics.errors, (std::map<ErrorKey, std::uint64_t>{{*row.error, 1}}));
  } else {
    EXPECT_TRUE(run.statistics.errors.empty());
  }
}

const std::string kTo = "rcpt@example.test";

INSTANTIATE_TEST_SUITE_P(
    Scripted, SmtpExtendedDialogue,
    ::testing::Values(
        DialogueRow{"AllOff", {}, {}, false, kTo, kDelivered, 1, std::nullopt},
        DialogueRow{"AllOffWithHelo",
                    {},
                    {},
                    true,
                    kTo,
                    "HELO brennick.local\r\n" + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{"HeloName",
                    Options([](SmtpDialogueOptions& o) { o.greeting_name = "mx.test"; }),
                    {},
                    true,
                    kTo,
                    "HELO mx.test\r\n" + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{"Ehlo",
                    Options([](SmtpDialogueOptions& o) { o.ehlo = true; }),
                    {},
                    false,
                    kTo,
                    kEhlo + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{"EhloWithHeloAndName",
                    Options([](SmtpDialogueOptions& o) {
                      o.ehlo = true;
                      o.greeting_name = "mx.test";
                    }),
                    {},
                    true,
                    kTo,
                    "EHLO mx.test\r\n" + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{"EhloReplyInPieces", Options([](SmtpDialogueOptions& o) { o.ehlo = true; }),
                    Replies([](SmtpReplies& r) {
                      r.ehlo = "250-scripted\r\n250-SIZE 1000\r\n250-8BITMIME\r\n250 HELP\r\n";
                    }),
                    false, kTo, kEhlo + kDelivered, 1, std::nullopt},
        DialogueRow{"EhloUnknownFallsBackToHelo",
                    Options([](SmtpDialogueOptions& o) { o.ehlo = true; }),
                    Replies([](SmtpReplies& r) { r.ehlo = "502 not implemented\r\n"; }), false, kTo,
                    kEhlo + "HELO brennick.local\r\n" + kDelivered, 1, std::nullopt},
        DialogueRow{"LastReplyWithoutCrLfThenClose",
                    {},
                    Replies([](SmtpReplies& r) {
                      r.body = "250 queued";
                      r.close_after_body = true;
                    }),
                    false,
                    kTo,
                    kEnvelope + kMessage + "\r\n.\r\n",
                    0,
                    ErrorKey{OutcomeKind::kClosedEarly, Phase::kEndOfData, 0}},
        DialogueRow{"EhloRefused", Options([](SmtpDialogueOptions& o) { o.ehlo = true; }),
                    Replies([](SmtpReplies& r) { r.ehlo = "550 go away\r\n"; }), false, kTo, kEhlo,
                    0, ErrorKey{OutcomeKind::kRejected, Phase::kEhlo, 550}},
        DialogueRow{"StartTls",
                    Options([](SmtpDialogueOptions& o) { o.starttls = true; }),
                    {},
                    false,
                    kTo,
                    kEhlo + "STARTTLS\r\n" + kEhlo + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{
            "StartTlsNotOffered", Options([](SmtpDialogueOptions& o) { o.starttls = true; }),
            Replies([](SmtpReplies& r) { r.ehlo = "250-scripted\r\n250 PIPELINING\r\n"; }), false,
            kTo, kEhlo + "QUIT\r\n", 0, ErrorKey{OutcomeKind::kNotOffered, Phase::kStartTls, 0}},
        DialogueRow{"StartTlsWithoutEhloIsNotOffered",
                    Options([](SmtpDialogueOptions& o) { o.starttls = true; }),
                    Replies([](SmtpReplies& r) { r.ehlo = "500 what\r\n"; }), false, kTo,
                    kEhlo + "HELO brennick.local\r\nQUIT\r\n", 0,
                    ErrorKey{OutcomeKind::kNotOffered, Phase::kStartTls, 0}},
        DialogueRow{"StartTlsRefused", Options([](SmtpDialogueOptions& o) { o.starttls = true; }),
                    Replies([](SmtpReplies& r) { r.starttls = "454 TLS not available\r\n"; }),
                    false, kTo, kEhlo + "STARTTLS\r\n", 0,
                    ErrorKey{OutcomeKind::kRejected, Phase::kStartTls, 454}},
        DialogueRow{"AuthPlain",
                    Auth(SmtpAuthMechanism::kPlain),
                    {},
                    false,
                    kTo,
                    kEhlo + kAuthPlain + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{"AuthLogin",
                    Auth(SmtpAuthMechanism::kLogin),
                    {},
                    false,
                    kTo,
                    kEhlo + kAuthLogin + kDelivered,
                    1,
                    std::nullopt},
        DialogueRow{
            "StartTlsThenAuth", Auth(SmtpAuthMechanism::kPlain, true), Replies([](SmtpReplies& r) {
              r.ehlo = "250-scripted\r\n250 STARTTLS\r\n";
              r.tls_ehlo = "250-scripted\r\n250 AUTH=PLAIN\r\n";
            }),
            false, kTo, kEhlo + "STARTTLS\r\n" + kEhlo + kAuthPlain + kDelivered, 1, std::nullopt},
        DialogueRow{"AuthRefused", Auth(SmtpAuthMechanism::kPlain),
                    Replies([](SmtpReplies& r) { r.auth = "535 5.7.8 authentication failed\r\n"; }),
                    false, kTo, kEhlo + kAuthPlain, 0,
                    ErrorKey{OutcomeKind::kRejected, Phase::kAuth, 535}},
        DialogueRow{"AuthLoginRefused", Auth(SmtpAuthMechanism::kLogin),
                    Replies([](SmtpReplies& r) { r.auth = "535 no\r\n"; }), false, kTo,
                    kEhlo + kAuthLogin, 0, ErrorKey{OutcomeKind::kRejected, Phase::kAuth, 535}},
        DialogueRow{"AuthMechanismMissing", Auth(SmtpAuthMechanism::kPlain),
                    Replies([](SmtpReplies& r) { r.ehlo = "250-scripted\r\n250 AUTH LOGIN\r\n"; }),
                    false, kTo, kEhlo + "QUIT\r\n", 0,
                    ErrorKey{OutcomeKind::kNotOffered, Phase::kAuth, 0}},
        DialogueRow{"ThreeRecipientsFromTwoEntries",
                    Options([](SmtpDialogueOptions& o) { o.recipients_per_message = 3; }),
                    {},
                    false,
                    "a@x;b@y",
                    "MAIL From:sender@example.test\r\nRCPT To:a@x\r\nRCPT To:b@y\r\nRCPT "
                    "To:a@x\r\nDATA\r\n" +
                        kMessage + "\r\n.\r\nQUIT\r\n",
                    1,
                    std::nullopt},
        DialogueRow{"PipeliningOffered", Options([](SmtpDialogueOptions& o) {
                      o.pipelining = true;
                      o.recipients_per_message = 2;
                    }),
                    Replies([](SmtpReplies& r) { r.batch_envelope = true; }), false, kTo,
                    kEhlo +
                        "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\nRCPT "
                        "To:rcpt@example.test\r\nDATA\r\n" +
                        kMessage + "\r\n.\r\nQUIT\r\n",
                    1, std::nullopt},
        DialogueRow{"PipeliningNotOfferedGoesOneByOne",
                    Options([](SmtpDialogueOptions& o) { o.pipelining = true; }),
                    Replies([](SmtpReplies& r) { r.ehlo = "250 scripted\r\n"; }), false, kTo,
                    kEhlo + kDelivered, 1, std::nullopt},
        DialogueRow{"PipelinedRecipientRefused",
                    Options([](SmtpDialogueOptions& o) { o.pipelining = true; }),
                    Replies([](SmtpReplies& r) {
                      r.batch_envelope = true;
                      r.rcpt = "550 no such user\r\n";
                    }),
                    false, kTo, kEhlo + kEnvelope, 0,
                    ErrorKey{OutcomeKind::kRejected, Phase::kRcpt, 550}}),
    [](const auto& info) { return std::string(info.param.name); });

// Every phase the dialogue went through has its own times.
TEST(SmtpExtended, EachNewPhaseHasItsOwnLatencies) {
  SessionSetup setup;
  setup.options = Auth(SmtpAuthMechanism::kLogin, true);
  setup.options.messages_per_connection = 2;
  setup.items = 2;
  const ScriptedRun run = RunScripted(setup);
  const auto count = [&](Phase phase) {
    return run.statistics.phases[static_cast<std::size_t>(phase)].Count();
  };
  EXPECT_EQ(count(Phase::kEhlo), 1U);  // the first message's, both EHLOs in one
  EXPECT_EQ(count(Phase::kStartTls), 1U);
  EXPECT_EQ(count(Phase::kTls), 1U);
  EXPECT_EQ(count(Phase::kAuth), 1U);
  EXPECT_EQ(count(Phase::kRset), 1U);
  EXPECT_EQ(count(Phase::kMail), 2U);
  EXPECT_EQ(count(Phase::kQuit), 1U);
  EXPECT_EQ(run.statistics.Count(OutcomeKind::kFinished), 2U);
}

struct ConnectionRow {
  const char* name;
  int per_connection;
  int items;
  std::vector<int> messages;  // on each connection, in order
};

void PrintTo(const ConnectionRow& row, std::ostream* os) { *os << row.name; }

class SmtpMessagesPerConnection : public ::testing::TestWithParam<ConnectionRow> {};

// N messages are N items; RSET between them, QUIT once at the end.
TEST_P(SmtpMessagesPerConnection, CountsEachMessageAsAnItem) {
  const ConnectionRow& row = GetParam();
  SessionSetup setup;
  setup.options.messages_per_connection = row.per_connection;
  setup.items = row.items;
  const ScriptedRun run = RunScripted(setup);
  EXPECT_EQ(run.counters.Finished, row.items);
  EXPECT_EQ(run.counters.Started, row.items);
  EXPECT_EQ(run.statistics.Count(OutcomeKind::kFinished), static_cast<std::uint64_t>(row.items));
  ASSERT_EQ(run.wires.size(), row.messages.size());
  const std::string message = kEnvelope + kMessage + "\r\n.\r\n";
  for (std::size_t i = 0; i < row.messages.size(); ++i) {
    std::string expected;
    for (int m = 0; m < row.messages[i]; ++m) expected += (m == 0 ? "" : "RSET\r\n") + message;
    EXPECT_EQ(run.wires[i], expected + "QUIT\r\n") << "connection " << i;
  }
  std::int64_t bytes = 0;
  for (const std::string& wire : run.wires) bytes += static_cast<std::int64_t>(wire.size());
  EXPECT_EQ(run.counters.Bytes, bytes);
}

INSTANTIATE_TEST_SUITE_P(Scripted, SmtpMessagesPerConnection,
                         ::testing::Values(ConnectionRow{"AllOnOne", 3, 3, {3}},
                                           ConnectionRow{"TheLastConnectionShorter", 2, 3, {2, 1}},
                                           ConnectionRow{"MoreThanTheRunHas", 5, 2, {2}},
                                           ConnectionRow{"One", 1, 2, {1, 1}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused message ends its connection: the items after it are not sent on it.
TEST(SmtpExtended, ARefusedMessageEndsTheConnection) {
  SessionSetup setup;
  setup.options.messages_per_connection = 3;
  setup.items = 3;
  setup.replies.rset = "421 closing\r\n";
  const ScriptedRun run = RunScripted(setup);
  EXPECT_EQ(run.counters.Finished, 1);
  ASSERT_EQ(run.wires.size(), 1U);
  EXPECT_EQ(run.wires[0], kEnvelope + kMessage + "\r\n.\r\nRSET\r\n");
  EXPECT_EQ(run.statistics.errors,
            (std::map<ErrorKey, std::uint64_t>{{{OutcomeKind::kRejected, Phase::kRset, 421}, 1}}));
}

std::vector<std::string> RcptLines(const std::string& wire) {
  std::vector<std::string> lines;
  for (std::size_t at = wire.find("RCPT To:"); at != std::string::npos;
       at = wire.find("RCPT To:", at + 1)) {
    lines.push_back(wire.substr(at + 8, wire.find("\r\n", at) - at - 8));
  }
  return lines;
}

TEST(SmtpExtended, RecipientsOfAListAreTakenInTurnAcrossMessages) {
  SessionSetup setup;
  setup.options.messages_per_connection = 2;
  setup.options.recipients_per_message = 2;
  setup.options.recipients = std::make_shared<const RecipientList>(
      std::vector<std::string>{"<a@x>", "<b@x>", "<c@x>"}, false);
  setup.items = 2;
  const ScriptedRun run = RunScripted(setup);
  ASSERT_EQ(run.wires.size(), 1U);
  EXPECT_EQ(RcptLines(run.wires[0]),
            (std::vector<std::string>{"<a@x>", "<b@x>", "<c@x>", "<a@x>"}));
}

TEST(SmtpExtended, RandomRecipientsAllComeFromTheList) {
  const std::vector<std::string> list{"<a@x>", "<b@x>", "<c@x>"};
  SessionSetup setup;
  setup.options.messages_per_connection = 20;
  setup.options.recipients_per_message = 3;
  setup.options.recipients = std::make_shared<const RecipientList>(list, true);
  setup.items = 20;
  const ScriptedRun run = RunScripted(setup);
  ASSERT_EQ(run.wires.size(), 1U);
  const std::vector<std::string> sent = RcptLines(run.wires[0]);
  EXPECT_EQ(sent.size(), 60U);
  const std::set<std::string> distinct(sent.begin(), sent.end());
  EXPECT_TRUE(std::includes(list.begin(), list.end(), distinct.begin(), distinct.end()));
  std::vector<std::string> in_turn;
  for (std::size_t i = 0; i < sent.size(); ++i) in_turn.push_back(list[i % list.size()]);
  EXPECT_NE(sent, in_turn);
}

struct QuitRow {
  const char* name;
  bool smtps;
  bool starttls;
  std::string quit_reply;
};

void PrintTo(const QuitRow& row, std::ostream* os) { *os << row.name; }

class SmtpQuitOverTls : public ::testing::TestWithParam<QuitRow> {};

// Over TLS the client reads the 221 before its close notify; with no reply
// it closes after the short bound, the item done all the same.
TEST_P(SmtpQuitOverTls, ReadsTheQuitReplyBeforeTheClose) {
  const QuitRow& row = GetParam();
  TempDir dir;
  Certificate certificate(dir);
  ASSERT_TRUE(certificate.made);
  SmtpReplies replies;
  replies.cert = certificate.cert;
  replies.key = certificate.key;
  std::mutex lock;
  bool early_close = true;
  bool close_notify = false;
  ScriptedServer server([&](Peer& peer) {
    if (row.smtps && !peer.StartTls(replies.cert, replies.key)) return;
    SmtpDialogue(peer, replies);  // up to QUIT, unanswered
    // A client that does not wait sends its close notify at once.
    peer.ReadUntil("never", nullptr, std::chrono::milliseconds(300));
    const bool early = peer.CloseNotifyRead();
    peer.Send(row.quit_reply);
    peer.ReadToClose();
    std::lock_guard hold(lock);
    early_close = early;
    close_notify = peer.CloseNotifyRead();
  });
  EngineOptions options = EngineRun::Options(5000);
  options.smtp.starttls = row.starttls;
  EngineRun run(options);
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", kMessage));
  page.SSLSMTP = row.smtps;
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(run.counters().Finished, 1);
  std::lock_guard hold(lock);
  EXPECT_FALSE(early_close);
  EXPECT_TRUE(close_notify);
}

INSTANTIATE_TEST_SUITE_P(Scripted, SmtpQuitOverTls,
                         ::testing::Values(QuitRow{"Smtps", true, false, "221 bye\r\n"},
                                           QuitRow{"StartTls", false, true, "221 bye\r\n"},
                                           QuitRow{"NoReplyAtAll", true, false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain session closes right after QUIT, as it always did.
TEST(SmtpExtended, APlainSessionClosesRightAfterQuit) {
  std::mutex lock;
  bool closed_at_once = false;
  ScriptedServer server([&](Peer& peer) {
    SmtpDialogue(peer);
    // Well before the client's time-out, which a wait for a reply would take.
    const bool closed = peer.ReadToClose(std::chrono::milliseconds(2500));
    std::lock_guard hold(lock);
    closed_at_once = closed;
  });
  TempDir dir;
  EngineRun run(5000);
  run.Start(run.Page(server.Address(), dir.Write("m.eml", kMessage)));
  ASSERT_TRUE(run.Finish());
  ASSERT_TRUE(server.WaitForConnections(1));
  std::lock_guard hold(lock);
  EXPECT_TRUE(closed_at_once);
}

}  // namespace
}  // namespace brennick

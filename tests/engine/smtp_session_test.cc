#include <gtest/gtest.h>

#include "engine/smtp_client_thread.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"

namespace brennick {
namespace {

using testing::EngineRun;
using testing::Peer;
using testing::RefusingPort;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

const std::string kEnvelope =
    "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\nDATA\r\n";
const std::string kHelo = "HELO brennick.local\r\n";
const std::string kMessage = "Subject: t\r\n\r\nbody\r\n";

struct Outcome {
  std::string wire;  // everything the client sent on its one connection
  std::int32_t finished = 0;
  std::int32_t started = 0;
  std::int32_t failures = 0;
  std::int64_t bytes = 0;
};

// Runs one item against a scripted server and checks that it let go of
// every counted place.
Outcome RunOneItem(const ScriptedServer::Script& script, const std::string& message,
                   bool helo = false, const std::string& recipients = "rcpt@example.test") {
  TempDir dir;
  ScriptedServer server(script);
  EngineRun run(1000);
  SmtpPage page = run.Page(server.Address(), dir.Write("m.eml", message));
  page.SendHELO = helo;
  page.ToEdit = recipients;
  run.Start(page);
  EXPECT_TRUE(run.Finish());
  EXPECT_TRUE(server.WaitForConnections(1));
  Outcome outcome;
  const auto transcripts = server.Transcripts();
  if (!transcripts.empty()) outcome.wire = transcripts.front();
  outcome.finished = run.counters().Finished;
  outcome.started = run.counters().Started;
  outcome.failures = run.counters().SocketFailures;
  outcome.bytes = run.counters().Bytes;
  EXPECT_EQ(run.counters().Active, 0);
  return outcome;
}

ScriptedServer::Script Dialogue(const SmtpReplies& replies = {}) {
  return [replies](Peer& peer) { SmtpDialogue(peer, replies); };
}

struct DialogueCase {
  const char* name;
  SmtpReplies replies;
  bool helo;
  std::string recipients;
  std::string wire;
  std::int32_t finished;
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class SmtpDialogueTest : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(SmtpDialogueTest, SendsExactlyTheseBytes) {
  const DialogueCase& c = GetParam();
  const Outcome outcome = RunOneItem(Dialogue(c.replies), kMessage, c.helo, c.recipients);
  EXPECT_EQ(outcome.wire, c.wire);
  EXPECT_EQ(outcome.finished, c.finished);
  EXPECT_EQ(outcome.bytes, static_cast<std::int64_t>(outcome.wire.size()));
  EXPECT_EQ(outcome.started, 1);
}

SmtpReplies With(void (*edit)(SmtpReplies&)) {
  SmtpReplies r;
  edit(r);
  return r;
}

const std::string kDelivered = kEnvelope + kMessage + "\r\n.\r\nQUIT\r\n";

INSTANTIATE_TEST_SUITE_P(
    Scripted, SmtpDialogueTest,
    ::testing::Values(
        DialogueCase{"WithoutHelo", {}, false, "rcpt@example.test", kDelivered, 1},
        DialogueCase{"WithHelo", {}, true, "rcpt@example.test", kHelo + kDelivered, 1},
        DialogueCase{"MultiLineGreeting", With([](SmtpReplies& r) {
                       r.greeting = "220-first\r\n220-second\r\n220 last\r\n";
                     }),
                     false, "rcpt@example.test", kDelivered, 1},
        DialogueCase{"HeloRefused", With([](SmtpReplies& r) { r.helo = "501 no\r\n"; }), true,
                     "rcpt@example.test", kHelo, 0},
        DialogueCase{"DataAnswered250", With([](SmtpReplies& r) { r.data = "250 odd\r\n"; }), false,
                     "rcpt@example.test", kEnvelope, 0},
        DialogueCase{"RcptRefused", With([](SmtpReplies& r) { r.rcpt = "550 no such user\r\n"; }),
                     false, "rcpt@example.test",
                     "MAIL From:sender@example.test\r\nRCPT To:rcpt@example.test\r\n", 0},
        DialogueCase{"BodyReplyCutByClose", With([](SmtpReplies& r) {
                       r.body = "250";
                       r.close_after_body = true;
                     }),
                     false, "rcpt@example.test", kEnvelope + kMessage + "\r\n.\r\n", 1},
        DialogueCase{"FirstOfTwoRecipients",
                     {},
                     false,
                     "first a@x; second@y",
                     "MAIL From:sender@example.test\r\nRCPT To:first a@x\r\nDATA\r\n" + kMessage +
                         "\r\n.\r\nQUIT\r\n",
                     1},
        DialogueCase{"SilentServer", With([](SmtpReplies& r) { r.greeting.clear(); }), false,
                     "rcpt@example.test", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BodyCase {
  const char* name;
  std::string file;
  std::string on_wire;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class SmtpBodyTest : public ::testing::TestWithParam<BodyCase> {};

TEST_P(SmtpBodyTest, EndsTheDataWithOneTerminator) {
  const BodyCase& c = GetParam();
  const Outcome outcome = RunOneItem(Dialogue(), c.file);
  EXPECT_EQ(outcome.wire, kEnvelope + c.on_wire + "QUIT\r\n");
  EXPECT_EQ(outcome.finished, 1);
  EXPECT_EQ(outcome.bytes, static_cast<std::int64_t>(outcome.wire.size()));
}

const std::string kStraddling = testing::MessageBytes(2046) + "\r\n.\r\n";  // 2051: split 2 + 3
const std::string kLarge = testing::MessageBytes(70000);

INSTANTIATE_TEST_SUITE_P(
    Terminator, SmtpBodyTest,
    ::testing::Values(BodyCase{"AlreadyTerminated", "x\r\n.\r\n", "x\r\n.\r\n"},
                      BodyCase{"EndsWithCrLf", "x\r\n", "x\r\n\r\n.\r\n"},
                      BodyCase{"ShorterThanFive", "ab", "ab\r\n.\r\n"},
                      BodyCase{"Empty", "", "\r\n.\r\n"},
                      BodyCase{"TerminatorAcrossChunks", kStraddling, kStraddling},
                      BodyCase{"LargerThanOneBlock", kLarge, kLarge + "\r\n.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpSession, RefusedConnectIsNotAFailureAndAsksForASuccessor) {
  RefusingPort refusing;
  EngineRun run(1000);
  TempDir dir;
  SmtpPage page = run.Page(refusing.Address(), dir.Write("m.eml", kMessage), 3);
  page.MaxEdit = "1";
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  // The successor was asked for while the refused client still held the one place.
  EXPECT_EQ(run.counters().Started, 0);
  EXPECT_EQ(run.counters().SocketFailures, 0);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.engine().FailureCodes(), (std::map<int, std::int32_t>{{10061, 1}}));
}

TEST(SmtpSession, UnresolvableNameCountsASocketFailure) {
  EngineRun run(1000);
  TempDir dir;
  SmtpPage page = run.Page(std::string(64, 'n') + ".example:25", dir.Write("m.eml", kMessage), 2);
  page.MaxEdit = "2";
  run.Start(page);
  ASSERT_TRUE(run.Finish());
  EXPECT_EQ(run.counters().Started, 0);
  EXPECT_EQ(run.counters().SocketFailures, 2);
  EXPECT_EQ(run.counters().Active, 0);
  EXPECT_EQ(run.engine().FailureCodes(), (std::map<int, std::int32_t>{{10049, 2}}));
}

TEST(SmtpSession, MissingMessageFileEndsTheSessionAtOnce) {
  ScriptedServer server(Dialogue());
  // A long time-out: waiting for the server would outlast the bound below.
  EngineRun run(60000);
  run.Start(run.Page(server.Address(), "/nonexistent/brennick/message.eml"));
  ASSERT_TRUE(run.Finish(std::chrono::seconds(20)));
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.Transcripts().front(), kEnvelope);
  EXPECT_EQ(run.counters().Finished, 0);
  EXPECT_EQ(run.counters().Started, 1);
  EXPECT_EQ(run.counters().Active, 0);
}

TEST(FoldReply, KeepsTheLastLineOfAMultiLineReply) {
  std::string reply = "250-first\r\n250-second\r\n250 last\r\n";
  FoldReply(reply);
  EXPECT_EQ(reply, "250 last\r\n");
  std::string partial = "250-first\r\n250-sec";
  FoldReply(partial);
  EXPECT_EQ(partial, "250-sec");
  EXPECT_EQ(ListEntry("", 0), "");
  EXPECT_EQ(ListEntry("a@x", 0), "a@x");
  EXPECT_EQ(ListEntry(" a@x ;b", 0), " a@x ");
}

}  // namespace
}  // namespace brennick

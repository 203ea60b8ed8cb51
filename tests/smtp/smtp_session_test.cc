#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "net/unique_fd.h"
#include "smtp/smtp_client_thread.h"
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

// Fifteen addresses in one entry: longer than a RCPT line has room for.
std::string LongRecipientList() {
  std::string list;
  for (int i = 10; i < 25; ++i) {
    list += (list.empty() ? "" : ",") + ("user" + std::to_string(i)) + "@example.test";
  }
  return list;
}

// The whole delivery, with `recipient` on the RCPT line.
std::string DeliveredTo(const std::string& recipient) {
  return "MAIL From:sender@example.test\r\nRCPT To:" + recipient + "\r\nDATA\r\n" + kMessage +
         "\r\n.\r\nQUIT\r\n";
}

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
        // A reply cut by the close is no acceptance.
        DialogueCase{"BodyReplyCutByClose", With([](SmtpReplies& r) {
                       r.body = "250";
                       r.close_after_body = true;
                     }),
                     false, "rcpt@example.test", kEnvelope + kMessage + "\r\n.\r\n", 0},
        DialogueCase{"FirstOfTwoRecipients",
                     {},
                     false,
                     "first a@x; second@y",
                     "MAIL From:sender@example.test\r\nRCPT To:first a@x\r\nDATA\r\n" + kMessage +
                         "\r\n.\r\nQUIT\r\n",
                     1},
        DialogueCase{"SilentServer", With([](SmtpReplies& r) { r.greeting.clear(); }), false,
                     "rcpt@example.test", "", 0},
        // 8 + 245 + 2 bytes: the longest line the command has room for.
        DialogueCase{"LongRecipientCutBeforeTheLineEnd",
                     {},
                     false,
                     LongRecipientList(),
                     DeliveredTo(LongRecipientList().substr(0, 245)),
                     1},
        DialogueCase{"RecipientThatJustFits",
                     {},
                     false,
                     std::string(245, 'r'),
                     DeliveredTo(std::string(245, 'r')),
                     1}),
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
// 65539: the terminator across the first block's end.
const std::string kStraddlingBlocks = testing::MessageBytes(65534) + "\r\n.\r\n";

INSTANTIATE_TEST_SUITE_P(
    Terminator, SmtpBodyTest,
    ::testing::Values(BodyCase{"AlreadyTerminated", "x\r\n.\r\n", "x\r\n.\r\n"},
                      BodyCase{"EndsWithCrLf", "x\r\n", "x\r\n\r\n.\r\n"},
                      BodyCase{"ShorterThanFive", "ab", "ab\r\n.\r\n"},
                      BodyCase{"Empty", "", "\r\n.\r\n"},
                      BodyCase{"TerminatorAcrossChunks", kStraddling, kStraddling},
                      BodyCase{"LargerThanOneBlock", kLarge, kLarge + "\r\n.\r\n"},
                      BodyCase{"LargeAlreadyTerminated", kLarge + "\r\n.\r\n",
                               kLarge + "\r\n.\r\n"},
                      BodyCase{"TerminatorAcrossBlocks", kStraddlingBlocks, kStraddlingBlocks}),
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

// Sessions sending one file at the same time hold it open once, each
// sending it whole from its own place in it.
TEST(SmtpSession, SessionsSendingOneFileAtOnceHoldItOnce) {
  constexpr int kSessions = 4;
  TempDir dir;
  // More than the socket buffers take: every session waits in its body.
  const std::string body = testing::MessageBytes(8 << 20);
  const std::string file = dir.Write("m.eml", body);
  std::mutex lock;
  std::condition_variable changed;
  int in_body = 0;
  bool release = false;
  ScriptedServer server([&](Peer& peer) {
    peer.Send("220 scripted\r\n");
    for (const char* reply : {"250 ok\r\n", "250 ok\r\n", "354 go ahead\r\n"}) {
      if (!peer.ReadLine()) return;
      peer.Send(reply);
    }
    if (!peer.ReadLine()) return;
    {
      std::unique_lock held(lock);
      ++in_body;
      changed.notify_all();
      changed.wait_for(held, std::chrono::seconds(20), [&] { return release; });
    }
    if (!peer.ReadUntil("\r\n.\r\n", nullptr, std::chrono::seconds(20))) return;
    peer.Send("250 queued\r\n");
    peer.ReadToClose();
  });
  EngineRun run(60000);
  SmtpPage page = run.Page(server.Address(), file, kSessions);
  page.MaxEdit = std::to_string(kSessions);
  run.Start(page);
  {
    std::unique_lock held(lock);
    ASSERT_TRUE(
        changed.wait_for(held, std::chrono::seconds(20), [&] { return in_body == kSessions; }));
  }
  EXPECT_EQ(run.engine().MessageFiles().HeldCount(), 1U);
  int descriptors = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == file) ++descriptors;
  }
  EXPECT_EQ(descriptors, 1);
  {
    const std::lock_guard held(lock);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(run.Finish());
  ASSERT_TRUE(server.WaitForConnections(kSessions));
  EXPECT_EQ(run.counters().Finished, kSessions);
  EXPECT_EQ(run.engine().MessageFiles().HeldCount(), 0U);
  for (const std::string& wire : server.Transcripts()) {
    EXPECT_TRUE(wire == kEnvelope + body + "\r\n.\r\nQUIT\r\n") << wire.size();
  }
}

// Takes every free descriptor of this process while it lives, under a soft
// limit lowered for the time.
class DescriptorFiller {
 public:
  DescriptorFiller() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 4096);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int i = 0; i < 4096; ++i) {
      UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (!fd.Valid()) break;
      fds_.push_back(std::move(fd));
    }
  }
  DescriptorFiller(const DescriptorFiller&) = delete;
  DescriptorFiller& operator=(const DescriptorFiller&) = delete;
  ~DescriptorFiller() {
    fds_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<UniqueFd> fds_;
};

// A message file that cannot be sent ends the session at once as its own
// outcome, with the file's errno, whatever the time-out.
TEST(SmtpSession, AMessageFileThatCannotBeReadIsAnOutcome) {
  TempDir dir;
  const std::string fifo = dir.File("fifo.eml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string regular = dir.Write("m.eml", kMessage);
  // Out of descriptors from the moment the body is asked for.
  const auto exhausting = [](Peer& peer) {
    peer.Send("220 scripted\r\n");
    for (int i = 0; i < 2 && peer.ReadLine(); ++i) peer.Send("250 ok\r\n");
    if (!peer.ReadLine()) return;
    const DescriptorFiller filler;
    peer.Send("354 go ahead\r\n");
    peer.ReadToClose();
  };
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    std::string file;
    int error;
  };
  const Case cases[] = {
      {"FIFO", Dialogue(), fifo, EINVAL},
      {"out of descriptors", exhausting, regular, EMFILE},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    EngineRun run(60000);
    run.Start(run.Page(server.Address(), c.file));
    const bool ended = run.Finish(std::chrono::seconds(20));
    // A client stuck in an open of the FIFO would keep the engine from ending.
    const UniqueFd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(ended) << c.name;
    ASSERT_TRUE(server.WaitForConnections(1)) << c.name;
    EXPECT_EQ(server.Transcripts().front(), kEnvelope) << c.name;
    EXPECT_EQ(run.counters().Finished, 0) << c.name;
    EXPECT_EQ(run.counters().Active, 0) << c.name;
    EXPECT_EQ(run.engine().MessageFileFailures(), (std::map<std::string, int>{{c.file, c.error}}))
        << c.name;
    const ErrorKey key{OutcomeKind::kFileUnreadable, Phase::kBody, c.error};
    EXPECT_EQ(run.engine().Statistics().errors, (std::map<ErrorKey, std::uint64_t>{{key, 1}}))
        << c.name;
  }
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

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/cli_args.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;

constexpr std::int64_t kTimeoutMs = 1000;

// `piece` each `every`, at most `most` times, until the client closes. The
// wait for the close is of whole milliseconds: below 2 ms it does not wait.
void SendUntilClosed(Peer& peer, const std::string& piece, std::chrono::milliseconds every,
                     int most) {
  for (int i = 0; i < most && !peer.ReadToClose(every); ++i) peer.Send(piece);
}

void DripBody(Peer& peer) {
  peer.ReadUntil("\r\n\r\n");
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n");
  SendUntilClosed(peer, "x", std::chrono::milliseconds(500), 999);
}

void DripGreeting(Peer& peer) {
  SendUntilClosed(peer, "220-still greeting\r\n", std::chrono::milliseconds(500), 98);
}

void FloodEhlo(Peer& peer) {
  peer.Send("220 hostile ESMTP\r\n");
  peer.ReadLine();
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "250-" + std::string(58, 'e') + "\r\n";
  SendUntilClosed(peer, lines, std::chrono::milliseconds(2), 1000);
}

// Each reply three quarters of a time-out late (of kSlowTimeoutMs): every
// reply is in time, but an item takes five of them.
constexpr std::int64_t kSlowTimeoutMs = 2000;
void AnswerSlowly(Peer& peer) {
  const std::chrono::milliseconds late(kSlowTimeoutMs * 3 / 4);
  if (peer.ReadToClose(late)) return;
  peer.Send("220 slow ESMTP\r\n");
  std::string line;
  while (peer.ReadLine(&line) && line != "QUIT\r\n") {
    if (line == "DATA\r\n") {
      if (peer.ReadToClose(late)) return;
      peer.Send("354 go ahead\r\n");
      if (!peer.ReadUntil("\r\n.\r\n")) return;
    }
    if (peer.ReadToClose(late)) return;
    peer.Send("250 ok\r\n");
  }
}

// A mail server where the web server was meant: it greets and waits.
void MailBanner(Peer& peer) {
  peer.Send("220 mail.example.test ESMTP\r\n");
  peer.ReadToClose(std::chrono::seconds(25));
}

void LastReplyWithoutCrLf(Peer& peer) {
  testing::SmtpReplies replies;
  replies.body = "250 queued";
  replies.close_after_body = true;
  testing::SmtpDialogue(peer, replies);
}

struct HostileRow {
  const char* name;
  std::function<void(Peer&)> script;
  // With the server's address and a message file; the time-out is the row's.
  std::function<std::vector<std::string>(const std::string& server, const std::string& file)> args;
  std::int64_t duration_ms;  // the run's --duration; 0: none
  std::string error;         // the kind and phase every item ended with
  std::int64_t timeout_ms = kTimeoutMs;
  // The words the summary gives the error; none: not checked.
  std::string reason{};
};

void PrintTo(const HostileRow& row, std::ostream* os) { *os << row.name; }

std::vector<std::string> Http(const std::string& server, const std::string&) {
  return {"http", "--host", server, "--count", "2", "--threads", "2", "--pause", "0"};
}

std::vector<std::string> HttpForTwoSeconds(const std::string& server, const std::string&) {
  return {"http", "--host", server, "--duration", "2s", "--threads", "4", "--pause", "0"};
}

std::vector<std::string> SmtpItems(const std::string& server, const std::string& file, int count) {
  std::vector<std::string> args = testing::SmtpArgs(server, file, count);
  args.erase(std::find(args.begin(), args.end(), "--timeout"), args.end());
  return args;
}

std::vector<std::string> Smtp(const std::string& server, const std::string& file) {
  return SmtpItems(server, file, 2);
}

std::vector<std::string> SmtpOneAtATimeForTwoSeconds(const std::string& server,
                                                     const std::string& file) {
  std::vector<std::string> args = SmtpItems(server, file, 1000);
  args.insert(args.end(), {"--duration", "2s", "--threads", "1"});
  return args;
}

// More items than the time has room for: the duration ends the run.
std::vector<std::string> SmtpForTwoSeconds(const std::string& server, const std::string& file) {
  std::vector<std::string> args = SmtpItems(server, file, 1000);
  args.insert(args.end(), {"--duration", "2s", "--threads", "4"});
  return args;
}

std::vector<std::string> Ehlo(const std::string& server, const std::string& file) {
  std::vector<std::string> args = Smtp(server, file);
  args.push_back("--ehlo");
  return args;
}

class HostileServerCli : public ::testing::TestWithParam<HostileRow> {};

// What a server sends cannot keep a run from its end: each item ends within
// the time-out (of its reply, or past the last start of a --duration), failed
// and named, and the run is over with no item left alive.
TEST_P(HostileServerCli, EveryItemEndsNamedAndTheRunEnds) {
  const HostileRow& row = GetParam();
  testing::TempDir dir;
  ScriptedServer server(row.script);
  std::vector<std::string> args = row.args(server.Address(), dir.Write("m.eml", "x"));
  args.insert(args.begin(), BRENNICK_CLI);
  args.insert(args.end(), {"--json", "--timeout", std::to_string(row.timeout_ms)});
  // Far beyond what the run should take; the servers go on much longer.
  const testing::ProgramRun run = testing::RunProgram(args, {}, std::chrono::seconds(30));
  ASSERT_EQ(run.exit_code, 1) << run.output;
  const auto json = nlohmann::json::parse(run.output.substr(run.output.rfind("\n{") + 1));
  EXPECT_EQ(json["state"], "Failed");
  EXPECT_EQ(json["succeeded"], 0);
  EXPECT_EQ(json["active"], 0);
  EXPECT_EQ(json["finished"], json["started"]);
  ASSERT_EQ(json["errors"].size(), 1u) << json["errors"];
  EXPECT_EQ(json["errors"][0]["kind"].get<std::string>() + " (" +
                json["errors"][0]["phase"].get<std::string>() + ")",
            row.error);
  EXPECT_EQ(json["errors"][0]["count"], json["finished"]);
  if (!row.reason.empty()) {
    EXPECT_EQ(json["errors"][0]["reason"], row.reason);
  }
  // Two time-outs is what the last reply of a run may take, at most.
  EXPECT_LE(json["elapsed_ms"].get<std::int64_t>(), row.duration_ms + 3 * row.timeout_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, HostileServerCli,
    ::testing::Values(
        HostileRow{"BodyDrips", DripBody, Http, 0, "time-out (response body)"},
        HostileRow{"BodyDripsPastTheDuration", DripBody, HttpForTwoSeconds, 2000,
                   "time-out (response body)"},
        HostileRow{"GreetingDrips", DripGreeting, Smtp, 0, "time-out (greeting)"},
        HostileRow{"GreetingDripsPastTheDuration", DripGreeting, SmtpForTwoSeconds, 2000,
                   "time-out (greeting)"},
        // Its RCPT, asked for at 3 s, is due by the last start (2 s) and a
        // time-out: at 4 s, not at 4.5 s, when the reply comes.
        HostileRow{"AnItemAliveAtTheDurationsEndEndsWithinATimeOut", AnswerSlowly,
                   SmtpOneAtATimeForTwoSeconds, 2000, "time-out (RCPT)", kSlowTimeoutMs},
        HostileRow{"EhloContinuationsNeverEnd", FloodEhlo, Ehlo, 0, "reply too long (EHLO)"},
        // Not HTTP from its first bytes: the items fail then, long before
        // the time-out, which would have ended them as time-outs.
        HostileRow{"AMailServerAnswersAnHttpRun", MailBanner, Http, 0, "failed (header)", 20000,
                   "not HTTP: the server answered \"220 mail.example.test ESMTP\""},
        HostileRow{"LastReplyWithoutCrLf", LastReplyWithoutCrLf, Smtp, 0,
                   "closed early (end of data)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

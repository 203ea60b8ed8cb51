#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/postfix_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using nlohmann::json;
using testing::CountLines;
using testing::PostfixOptions;
using testing::PostfixServer;
using testing::TempDir;

struct CliRun : testing::ProgramRun {
  json result;  // the summary of --json; null when it did not parse
};

// `count` messages of 2,000 bytes to `server` on two connections at once,
// `extra` options after the plan's, the password in the environment.
CliRun SmtpRun(const std::string& server, int count, const std::vector<std::string>& extra,
               const std::string& password = "") {
  TempDir dir;
  std::vector<std::string> args = {BRENNICK_CLI, "smtp",
                                   "--server",   server,
                                   "--file-a",   dir.Write("m.eml", testing::MessageBytes(2000)),
                                   "--count-a",  std::to_string(count),
                                   "--count-b",  "0",
                                   "--count-c",  "0",
                                   "--pause",    "0",
                                   "--threads",  "2",
                                   "--timeout",  "10000",
                                   "--json"};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> env;
  if (!password.empty()) env.push_back("BRENNICK_PASSWORD=" + password);
  CliRun run{testing::RunProgram(args, env)};
  const std::size_t start = run.output.find("{\"");
  if (start != std::string::npos) {
    run.result = json::parse(run.output.substr(start), nullptr, false);
  }
  return run;
}

std::uint64_t Finished(const CliRun& run) {
  return run.result.is_object() ? run.result.value("finished", std::uint64_t{0}) : 0;
}

// Every session over TLS, on the wrapper port or after STARTTLS, reads the
// server's reply to QUIT before it closes: Postfix logs each as a clean end.
TEST(PostfixDialogue, TlsSessionsEndWithACleanQuit) {
  struct Case {
    const char* name;
    bool wrapper;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"wrapper port", true, {"--tls"}},
      {"STARTTLS", false, {"--ehlo", "--starttls"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostfixOptions options;
    options.tls_wrapper = c.wrapper;
    options.starttls = !c.wrapper;
    PostfixServer server(options);
    REQUIRE_POSTFIX(server);
    const CliRun run = SmtpRun(c.wrapper ? server.TlsAddress() : server.Address(), 8, c.options);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Finished(run), 8u) << run.output;
    EXPECT_EQ(server.DeliveredMessages(), 8) << server.Log();
    const std::string log = server.SettledLog();
    EXPECT_EQ(CountLines(log, "TLS connection established"), 8) << log;
    EXPECT_EQ(CountLines(log, " quit=1 "), 8) << log;
    EXPECT_EQ(CountLines(log, "lost connection"), 0) << log;
  }
}

// STARTTLS honours the TLS controls: Postfix's own certificate verifies
// with it as the authority, and is refused, with the reason, without.
TEST(PostfixDialogue, StartTlsVerifiesTheCertificateWhenAsked) {
  PostfixOptions options;
  options.starttls = true;
  PostfixServer server(options);
  REQUIRE_POSTFIX(server);
  const std::string target = "localhost:" + std::to_string(server.Port());
  const std::vector<std::string> verify = {"--ehlo", "--starttls", "--tls-verify"};
  std::vector<std::string> trusted = verify;
  trusted.insert(trusted.end(), {"--ca", server.CertificateFile()});
  const CliRun ok = SmtpRun(target, 4, trusted);
  EXPECT_EQ(ok.exit_code, 0) << ok.output;
  EXPECT_EQ(Finished(ok), 4u) << ok.output;
  EXPECT_EQ(server.DeliveredMessages(), 4) << server.Log();
  const CliRun refused = SmtpRun(target, 4, verify);
  EXPECT_EQ(refused.result.value("succeeded", -1), 0) << refused.output;
  ASSERT_TRUE(refused.result.is_object()) << refused.output;
  ASSERT_EQ(refused.result.at("errors").size(), 1u) << refused.output;
  EXPECT_EQ(refused.result.at("errors").at(0).value("reason", ""), "self-signed certificate");
  EXPECT_EQ(server.DeliveredMessages(), 4) << server.Log();
}

// A submission server that relays only after AUTH takes every message of
// STARTTLS sessions that authenticate, several messages a connection to
// recipients from a list, pipelined; the password shows nowhere.
TEST(PostfixDialogue, SubmissionWithStartTlsAndAuthDeliversEveryMessage) {
  for (const std::string mechanism : {"PLAIN", "LOGIN"}) {
    SCOPED_TRACE(mechanism);
    PostfixOptions options;
    options.starttls = true;
    options.auth_required = true;
    PostfixServer server(options);
    REQUIRE_POSTFIX(server);
    TempDir dir;
    const std::string recipients =
        dir.Write("rcpts.txt", "a@one.test\nb@two.test\n<c@three.test>\nd@four.test\n");
    const CliRun run = SmtpRun(server.Address(), 12,
                               {"--ehlo", "--starttls", "--auth", mechanism, "--user",
                                server.User(), "--messages-per-connection", "3", "--recipients",
                                recipients, "--recipients-per-message", "2", "--pipelining"},
                               server.Password());
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Finished(run), 12u) << run.output;
    EXPECT_EQ(run.output.find(server.Password()), std::string::npos);
    EXPECT_EQ(server.DeliveredMessages(), 12) << server.Log();
    const std::string log = server.SettledLog();
    // At most three messages a connection (a successor may take the last
    // item before a connection that had fewer asks), each session
    // authenticated once and ended by a clean QUIT.
    const int sessions = CountLines(log, "disconnect from");
    EXPECT_GE(sessions, 4) << log;
    EXPECT_EQ(CountLines(log, " mail=4 "), 0) << log;
    EXPECT_EQ(CountLines(log, " auth=1 "), sessions) << log;
    EXPECT_EQ(CountLines(log, " quit=1 "), sessions) << log;
    EXPECT_EQ(CountLines(log, "sasl_method=" + mechanism), 12) << log;
    EXPECT_EQ(CountLines(log, "lost connection"), 0) << log;
    EXPECT_EQ(CountLines(log, "to=<a@one.test>"), 6) << log;
    EXPECT_EQ(CountLines(log, "to=<c@three.test>"), 6) << log;
  }
}

// What a server refuses ends the items as outcomes with their cause, and
// the run still ends: each client's failed item starts no successor, so
// one item a client.
TEST(PostfixDialogue, RefusalsAreOutcomesOfTheirOwn) {
  struct Case {
    const char* name;
    PostfixOptions options;
    std::vector<std::string> cli;
    const char* password;
    const char* kind;
    const char* phase;
    int code;
  };
  PostfixOptions auth;
  auth.auth = true;
  PostfixOptions plain;
  PostfixOptions helo_required;
  helo_required.helo_required = true;
  const std::vector<Case> cases = {
      {"wrong password",
       auth,
       {"--ehlo", "--auth", "PLAIN", "--user", "tester"},
       "not-it",
       "rejected",
       "AUTH",
       535},
      {"no STARTTLS offered",
       plain,
       {"--ehlo", "--starttls"},
       nullptr,
       "not offered",
       "STARTTLS",
       0},
      {"no AUTH offered",
       plain,
       {"--ehlo", "--auth", "LOGIN", "--user", "tester"},
       "secret",
       "not offered",
       "AUTH",
       0},
      {"no greeting", helo_required, {}, nullptr, "rejected", "MAIL", 503},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PostfixServer server(c.options);
    REQUIRE_POSTFIX(server);
    const CliRun run = SmtpRun(server.Address(), 2, c.cli, c.password ? c.password : "");
    ASSERT_TRUE(run.result.is_object()) << run.output;
    // Each item ends, failed, and its client goes on with the next.
    EXPECT_EQ(Finished(run), 2u) << run.output;
    EXPECT_EQ(run.result.value("succeeded", -1), 0) << run.output;
    EXPECT_EQ(run.result.value("failed", -1), 2) << run.output;
    ASSERT_FALSE(run.result["errors"].empty()) << run.output;
    const json& error = run.result["errors"][0];
    EXPECT_EQ(error["kind"], c.kind) << run.output;
    EXPECT_EQ(error["phase"], c.phase) << run.output;
    EXPECT_EQ(error["code"], c.code) << run.output;
    EXPECT_EQ(error["count"], 2) << run.output;
    if (c.password) {
      EXPECT_EQ(run.output.find(c.password), std::string::npos);
    }
    EXPECT_EQ(server.DeliveredMessages(std::chrono::seconds(2)), 0);
    // A refused session still ends with QUIT, not a dropped connection.
    const std::string log = server.SettledLog();
    EXPECT_EQ(CountLines(log, " quit=1 "), 2) << log;
    EXPECT_EQ(CountLines(log, "lost connection"), 0) << log;
  }
}

// The placeholder envelope has angle brackets: a strict server that wants a
// greeting takes a default run that greets.
TEST(PostfixDialogue, AStrictServerTakesTheDefaultEnvelope) {
  PostfixOptions options;
  options.strict_rfc821_envelopes = true;
  options.helo_required = true;
  PostfixServer server(options);
  REQUIRE_POSTFIX(server);
  for (const std::string greeting : {"--helo", "--ehlo"}) {
    SCOPED_TRACE(greeting);
    const CliRun run = SmtpRun(server.Address(), 4, {greeting});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(Finished(run), 4u) << run.output;
  }
  EXPECT_EQ(server.DeliveredMessages(), 8) << server.Log();
}

}  // namespace
}  // namespace brennick

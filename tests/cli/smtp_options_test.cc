#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_options.h"
#include "cli/smtp_extensions.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_args.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

const std::string kPassword = "pw-3xq9-not-for-eyes";

// The password variable set, or unset, while it lives.
class PasswordVariable {
 public:
  explicit PasswordVariable(const char* value) {
    if (value != nullptr) {
      ::setenv(kPasswordVariable, value, 1);
    } else {
      ::unsetenv(kPasswordVariable);
    }
  }
  PasswordVariable(const PasswordVariable&) = delete;
  PasswordVariable& operator=(const PasswordVariable&) = delete;
  ~PasswordVariable() { ::unsetenv(kPasswordVariable); }
};

ParsedCommand Parse(std::vector<std::string> more) {
  std::vector<std::string> args{"smtp", "--server", "mx.example.test"};
  args.insert(args.end(), more.begin(), more.end());
  return ParseCommandLine(args);
}

struct ParseRow {
  const char* name;
  std::vector<std::string> args;
  const char* env_password;
  std::string error;  // empty: parses, and `check` holds
  std::function<void(const CliOptions&)> check;
};

void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

class SmtpOptionParse : public ::testing::TestWithParam<ParseRow> {};

TEST_P(SmtpOptionParse, GivesTheDialogueOrSaysWhyNot) {
  const ParseRow& row = GetParam();
  const PasswordVariable variable(row.env_password);
  const ParsedCommand parsed = Parse(row.args);
  if (!row.error.empty()) {
    ASSERT_FALSE(parsed.options.has_value());
    EXPECT_NE(parsed.error.find(row.error), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find(kPassword), std::string::npos) << parsed.error;
    return;
  }
  ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
  row.check(*parsed.options);
}

const std::function<void(const CliOptions&)> kNothing = [](const CliOptions&) {};

INSTANTIATE_TEST_SUITE_P(
    Table, SmtpOptionParse,
    ::testing::Values(
        ParseRow{"DefaultsAreTheWindowsDialogueWithBracketedAddresses",
                 {},
                 nullptr,
                 "",
                 [](const CliOptions& o) {
                   EXPECT_EQ(o.smtp_plan.sender, "<loadtest@example.test>");
                   EXPECT_EQ(o.smtp_plan.recipients, "<loadtest@example.test>");
                   EXPECT_FALSE(o.smtp_dialogue.UsesEhlo());
                   EXPECT_EQ(o.smtp_dialogue.messages_per_connection, 1);
                   EXPECT_EQ(o.smtp_plan.server_text, "mx.example.test");
                 }},
        ParseRow{"EhloAndItsName",
                 {"--ehlo", "--helo-name", "client.example.test"},
                 nullptr,
                 "",
                 [](const CliOptions& o) {
                   EXPECT_TRUE(o.smtp_dialogue.ehlo);
                   EXPECT_EQ(o.smtp_dialogue.greeting_name, "client.example.test");
                 }},
        ParseRow{"StartTlsOnSubmissionsPort",
                 {"--starttls"},
                 nullptr,
                 "",
                 [](const CliOptions& o) {
                   EXPECT_TRUE(o.smtp_dialogue.starttls);
                   EXPECT_EQ(o.smtp_plan.server_text, "mx.example.test:587");
                 }},
        ParseRow{"StartTlsKeepsAGivenPort",
                 {"--starttls", "--server", "mx.example.test:2587"},
                 nullptr,
                 "",
                 [](const CliOptions& o) {
                   EXPECT_EQ(o.smtp_plan.server_text, "mx.example.test:2587");
                 }},
        ParseRow{"AuthWithThePasswordFromTheEnvironment",
                 {"--auth", "LOGIN", "--user", "u"},
                 kPassword.c_str(),
                 "",
                 [](const CliOptions& o) {
                   EXPECT_EQ(o.smtp_dialogue.auth, SmtpAuthMechanism::kLogin);
                   EXPECT_EQ(o.smtp_dialogue.user, "u");
                   EXPECT_EQ(o.smtp_dialogue.password, kPassword);
                 }},
        ParseRow{
            "SeveralMessagesAndRecipients",
            {"--messages-per-connection", "5", "--recipients-per-message", "3", "--pipelining"},
            nullptr,
            "",
            [](const CliOptions& o) {
              EXPECT_EQ(o.smtp_dialogue.messages_per_connection, 5);
              EXPECT_EQ(o.smtp_dialogue.recipients_per_message, 3);
              EXPECT_TRUE(o.smtp_dialogue.pipelining);
              EXPECT_TRUE(o.smtp_dialogue.UsesEhlo());
            }},
        ParseRow{"PasswordOnTheCommandLine",
                 {"--auth", "PLAIN", "--user", "u", "--password", kPassword},
                 nullptr,
                 "--password is not taken: other users can read a command line",
                 kNothing},
        ParseRow{"AuthWithoutPassword",
                 {"--auth", "PLAIN", "--user", "u"},
                 nullptr,
                 "--auth needs a password: set BRENNICK_PASSWORD or give --password-file FILE",
                 kNothing},
        ParseRow{"AuthWithoutUser",
                 {"--auth", "PLAIN"},
                 kPassword.c_str(),
                 "--auth needs --user USER",
                 kNothing},
        ParseRow{"UnknownMechanism",
                 {"--auth", "CRAM-MD5", "--user", "u"},
                 kPassword.c_str(),
                 "--auth must be PLAIN or LOGIN, not 'CRAM-MD5'",
                 kNothing},
        ParseRow{"UserWithoutAuth", {"--user", "u"}, nullptr, "--user needs --auth", kNothing},
        ParseRow{"MissingPasswordFile",
                 {"--auth", "PLAIN", "--user", "u", "--password-file", "/nonexistent/pw"},
                 kPassword.c_str(),
                 "cannot read --password-file '/nonexistent/pw': No such file or directory",
                 kNothing},
        ParseRow{"StartTlsAndTls",
                 {"--starttls", "--tls"},
                 nullptr,
                 "--starttls and --tls exclude each other",
                 kNothing},
        ParseRow{"RateWithSeveralMessages",
                 {"--rate", "10", "--messages-per-connection", "2"},
                 nullptr,
                 "--rate starts every item on its own connection: it cannot go with "
                 "--messages-per-connection above 1",
                 kNothing},
        ParseRow{"NoMessages",
                 {"--messages-per-connection", "0"},
                 nullptr,
                 "--messages-per-connection must be a positive number, not '0'",
                 kNothing},
        ParseRow{"NoRecipients",
                 {"--recipients-per-message", "x"},
                 nullptr,
                 "--recipients-per-message must be a whole number, not 'x'",
                 kNothing},
        ParseRow{"RandomWithoutAList",
                 {"--random"},
                 nullptr,
                 "--random needs --recipients FILE",
                 kNothing},
        ParseRow{"HeloNameWithALineBreak",
                 {"--helo-name", "a\r\nRSET"},
                 nullptr,
                 "--helo-name must be one word without control characters",
                 kNothing}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmtpOptions, ThePasswordFileGivesItsFirstLine) {
  TempDir dir;
  const std::string file = dir.Write("pw", kPassword + "\r\nsecond line\n");
  const PasswordVariable variable("from-the-environment");
  const ParsedCommand parsed = Parse({"--auth", "PLAIN", "--user", "u", "--password-file", file});
  ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
  EXPECT_EQ(parsed.options->smtp_dialogue.password, kPassword);
}

TEST(SmtpOptions, ARecipientsFileGivesBracketedAddresses) {
  TempDir dir;
  const std::string file = dir.Write("to", "a@example.test\r\n\n  <b@example.test>  \nc@x\n");
  std::vector<std::string> addresses;
  EXPECT_FALSE(ReadRecipientsFile(file, addresses).has_value());
  EXPECT_EQ(addresses, (std::vector<std::string>{"<a@example.test>", "<b@example.test>", "<c@x>"}));
  std::vector<std::string> none;
  EXPECT_EQ(ReadRecipientsFile(dir.Write("empty", "\n \n"), none).value_or(""),
            "--recipients '" + dir.File("empty") + "' holds no address");
}

struct CliRun {
  int exit_code = -1;
  std::string output;
  std::string result_file;
};

CliRun RunCli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  TempDir dir;
  args.insert(args.begin(), BRENNICK_CLI);
  args.insert(args.end(), {"--out", dir.File("result.jsonl")});
  ChildProcess process(args, dir.File("out"), env);
  CliRun run;
  run.exit_code = process.WaitForExit(std::chrono::seconds(60)).value_or(-1);
  run.output = testing::ReadFile(dir.File("out"));
  run.result_file = testing::ReadFile(dir.File("result.jsonl"));
  return run;
}

std::vector<std::string> SmtpArgs(const std::string& server, const std::string& file, int count) {
  std::vector<std::string> args = testing::SmtpArgs(server, file, count);
  args.insert(args.end(), {"--threads", "1"});
  return args;
}

// The password reaches the server, base64 inside AUTH, and nothing else:
// not the summary, its errors, the result file or the process's arguments.
TEST(SmtpOptions, ThePasswordAppearsNowhereButOnTheWire) {
  for (const bool accepted : {true, false}) {
    SmtpReplies replies;
    if (!accepted) replies.auth = "535 5.7.8 authentication failed\r\n";
    ScriptedServer server([replies](Peer& peer) { SmtpDialogue(peer, replies); });
    TempDir dir;
    std::vector<std::string> args = SmtpArgs(server.Address(), dir.Write("m.eml", "x\r\n"), 2);
    args.insert(args.end(), {"--auth", "PLAIN", "--user", "u", "--messages-per-connection", "2"});
    const CliRun run = RunCli(args, {std::string(kPasswordVariable) + "=" + kPassword});
    ASSERT_TRUE(server.WaitForConnections(1));
    EXPECT_NE(server.Transcripts()[0].find("AUTH PLAIN AHUAcHctM3hxOS1ub3QtZm9yLWV5ZXM=\r\n"),
              std::string::npos);
    EXPECT_EQ(run.output.find(kPassword), std::string::npos) << run.output;
    EXPECT_EQ(run.result_file.find(kPassword), std::string::npos);
    for (const std::string& arg : args) EXPECT_EQ(arg.find(kPassword), std::string::npos);
    const auto summary = nlohmann::json::parse(run.output.substr(run.output.find('{')));
    if (accepted) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      EXPECT_EQ(summary.at("finished"), 2);
      EXPECT_EQ(summary.at("latency_ms").at("AUTH").at("count"), 1);
      EXPECT_EQ(summary.at("latency_ms").at("RSET").at("count"), 1);
    } else {
      EXPECT_EQ(summary.at("errors").at(0).at("kind"), "rejected");
      EXPECT_EQ(summary.at("errors").at(0).at("phase"), "AUTH");
      EXPECT_EQ(summary.at("errors").at(0).at("code"), 535);
    }
  }
}

// Without --from and --to the envelope has angle brackets, so a server
// with strict envelopes takes it.
TEST(SmtpOptions, TheDefaultEnvelopeHasAngleBrackets) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const CliRun run = RunCli(SmtpArgs(server.Address(), dir.Write("m.eml", "x\r\n"), 1));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  ASSERT_TRUE(server.WaitForConnections(1));
  EXPECT_EQ(server.Transcripts()[0],
            "MAIL From:<loadtest@example.test>\r\nRCPT To:<loadtest@example.test>\r\nDATA\r\n"
            "x\r\n\r\n.\r\nQUIT\r\n");
}

}  // namespace
}  // namespace brennick

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/command_examples.h"
#include "cli/smtp_extensions.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

// The examples of the help and the man page are command lines that parse.
TEST(CommandExamples, EachExampleParsesAsTyped) {
  ::setenv(kPasswordVariable, "example", 1);
  for (const char* command : {"smtp", "http", "merge", "report"}) {
    const std::vector<CommandExample> examples = ExamplesOf(command);
    EXPECT_FALSE(examples.empty()) << command;
    for (const CommandExample& example : examples) {
      std::istringstream words{std::string(example.command_line)};
      std::string word;
      words >> word;
      EXPECT_EQ(word, "brennick-cli");
      std::vector<std::string> args;
      while (words >> word && word != ">") args.push_back(word);
      const ParsedCommand parsed = ParseCommandLine(args);
      EXPECT_EQ(parsed.error, "") << example.command_line;
      EXPECT_TRUE(parsed.options || parsed.merge || parsed.report) << example.command_line;
    }
  }
  ::unsetenv(kPasswordVariable);
}

// An installed command line sends its sample messages when a file is left at
// its default and the working folder has none of that name; a file that is
// there, or a name typed, is read from the working folder.
TEST(MessageDefaults, ADefaultFileMissingHereIsTheInstalledSample) {
  TempDir prefix;
  const testing::ProgramRun installed =
      testing::RunProgram({BRENNICK_CMAKE, "--install", BRENNICK_BUILD_DIR, "--prefix",
                           prefix.Path(), "--component", "cli"});
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  const std::string program = prefix.File("bin/brennick-cli");
  const std::string samples = prefix.File("share/brennick");

  const std::string own = "Subject: the working folder's own\r\n\r\n" + testing::MessageBytes(300);
  struct Case {
    const char* name;
    bool own_file_here;
    std::vector<std::string> more;
    std::string sent;   // a line of the message sent; empty: none is sent
    std::string error;  // the one line of a refused plan
  };
  const Case cases[] = {
      {"default, none here", false, {}, "Subject: Brennick sample message, 1 KiB", ""},
      {"default, one here", true, {}, "Subject: the working folder's own", ""},
      {"typed, none here",
       false,
       {"--file-a", "1k.dat"},
       "",
       "cannot open message file '1k.dat': No such file or directory"},
  };
  for (const Case& c : cases) {
    ScriptedServer server([](Peer& peer) { testing::SmtpDialogue(peer); });
    TempDir work;
    if (c.own_file_here) work.Write("1k.dat", own);
    std::vector<std::string> argv{
        "env",       "-C",        work.Path(), program,  "smtp",      "--server", server.Address(),
        "--count-a", "1",         "--count-b", "0",      "--count-c", "0",        "--pause",
        "0",         "--timeout", "5000",      "--quiet"};
    argv.insert(argv.end(), c.more.begin(), c.more.end());
    const testing::ProgramRun ran = testing::RunProgram(argv, {}, std::chrono::seconds(20));
    if (!c.error.empty()) {
      EXPECT_EQ(ran.exit_code, 2) << c.name << ": " << ran.output;
      EXPECT_EQ(ran.output, "brennick-cli: " + c.error + "\n") << c.name;
      continue;
    }
    if (ran.exit_code != 0) {
      ADD_FAILURE() << c.name << ": exit " << ran.exit_code << ": " << ran.output;
      continue;
    }
    ASSERT_TRUE(server.WaitForConnections(1)) << c.name;
    const std::vector<std::string> transcripts = server.Transcripts();
    ASSERT_EQ(transcripts.size(), 1U) << c.name;
    EXPECT_NE(transcripts[0].find(c.sent), std::string::npos) << c.name;
  }

  // The help says where the samples come from.
  const testing::ProgramRun help = testing::RunProgram({program, "smtp", "--help"});
  EXPECT_NE(help.output.find("else from the sample messages in\n" + samples + ".\n"),
            std::string::npos)
      << help.output;
}

}  // namespace
}  // namespace brennick

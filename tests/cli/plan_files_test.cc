/*
 * Hands the program mail plans whose files or folders are missing, unreadable, empty or of the
 * wrong kind, and expects one message line and exit code 2. A scripted SMTP server listens
 * throughout, so a refused plan that had connected anyway would show in its transcripts at the
 * end. One row needs a user bound by file modes; for it AsNobody supplies a command prefix that
 * drops root, and the row is skipped when that cannot be had.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

using CliRun = testing::ProgramRun;

// Root reads every file: the unreadable row runs as nobody instead.
std::vector<std::string> AsNobody() {
  // An empty result has two meanings: no change of user is needed, or setpriv was not found. The
  // test tells them apart by asking for the user id again.
  if (::geteuid() != 0) return {};
  const auto setpriv = testing::FindProgram("setpriv");
  if (!setpriv) return {};
  return {*setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
}

CliRun RunCli(std::vector<std::string> args, bool as_nobody) {
  args.insert(args.begin(), BRENNICK_CLI);
  if (as_nobody) {
    // Inserted after the program's path, so the prefix ends up in front of it: setpriv, its
    // options, then the program and its arguments.
    const std::vector<std::string> prefix = AsNobody();
    args.insert(args.begin(), prefix.begin(), prefix.end());
  }
  return testing::RunProgram(args);
}

// Each row names a plan whose files cannot be sent: one line, exit 2, and no
// connection; the rows without a message are plans that may be sent.
TEST(PlanFiles, APlanWithAFileThatCannotBeSentIsRefusedBeforeItStarts) {
  ScriptedServer server([](Peer& peer) { testing::SmtpDialogue(peer); });
  TempDir dir;
  // Other users must be able to enter the directory, so that the run as nobody is refused by the
  // mode of locked.eml and not by its parent.
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string& d = dir.Path();
  const std::string good = dir.Write("m.eml", testing::MessageBytes(200));
  const std::string locked = dir.Write("locked.eml", "x");
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  // mkdir makes one level at a time, so "nothing" has to come before "nothing/inner".
  for (const char* folder : {"empty", "nothing", "nothing/inner", "mail"}) {
    ASSERT_EQ(::mkdir(dir.File(folder).c_str(), 0755), 0);
  }
  dir.Write("nothing/.hidden", "x");
  dir.Write("mail/one.eml", testing::MessageBytes(100));
  const bool nobody_possible = ::geteuid() != 0 || !AsNobody().empty();

  struct Case {
    const char* name;
    std::vector<std::string> plan;
    std::string message;  // empty: the plan is sent
    bool as_nobody = false;
  };
  // The first row gives a count but no file, so the program falls back to 1k.dat; the row holds
  // only while the working directory has no file of that name.
  const Case cases[] = {
      {"default file missing",
       {"--count-a", "1"},
       "cannot open message file '1k.dat': No such file or directory"},
      {"missing file",
       {"--file-b", d + "/none.eml", "--count-b", "1"},
       "cannot open message file '" + d + "/none.eml': No such file or directory"},
      {"unreadable file",
       {"--file-a", locked, "--count-a", "1"},
       "cannot open message file '" + locked + "': Permission denied",
       true},
      {"folder instead of a file",
       {"--file-c", d, "--count-c", "2"},
       "cannot open message file '" + d + "': Is a directory"},
      {"missing folder",
       {"--folder", d + "/none"},
       "cannot open message folder '" + d + "/none': No such file or directory"},
      {"empty folder",
       {"--folder", d + "/empty"},
       "message folder '" + d + "/empty' holds no message file"},
      {"folder of a subfolder and a dot file",
       {"--folder", d + "/nothing/"},
       "message folder '" + d + "/nothing/' holds no message file"},
      {"file as folder",
       {"--folder", good},
       "cannot open message folder '" + good + "': Not a directory"},
      {"empty folder text", {"--folder", ""}, "--folder needs the name of a folder"},
      {"missing file with count 0",
       {"--file-a", good, "--count-a", "1", "--file-b", d + "/none.eml"},
       ""},
      {"folder in the window's spelling", {"--folder", d + "/mail\\"}, ""},
  };
  std::size_t sent = 0;
  for (const Case& c : cases) {
    if (c.as_nobody && !nobody_possible) continue;
    // All counts start at 0 and the row's options follow, so a row's --count-a 1 has to win over
    // the earlier 0.
    std::vector<std::string> args = {
        "smtp",      "--server", server.Address(), "--count-a", "0",         "--count-b", "0",
        "--count-c", "0",        "--pause",        "0",         "--timeout", "5000"};
    args.insert(args.end(), c.plan.begin(), c.plan.end());
    const CliRun run = RunCli(args, c.as_nobody);
    if (c.message.empty()) {
      EXPECT_EQ(run.exit_code, 0) << c.name << ": " << run.output;
      ++sent;
      continue;
    }
    EXPECT_EQ(run.exit_code, 2) << c.name;
    // Compares the whole output, so a second line or a progress message fails the row too.
    EXPECT_EQ(run.output, "brennick-cli: " + c.message + "\n") << c.name;
  }
  // Only the plans that may be sent connected, once each.
  EXPECT_TRUE(server.WaitForConnections(sent));
  // The wait alone would not notice a connection too many; the exact number of transcripts does.
  EXPECT_EQ(server.Transcripts().size(), sent);
}

}  // namespace
}  // namespace brennick

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Peer;
using testing::ScriptedServer;
using testing::TempDir;

void Respond(Peer& peer) {
  peer.ReadUntil("\r\n\r\n");
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  peer.ReadToClose();
}

// A FIFO, or a link to one, named where a file belongs is refused before
// the run, at once: opening it would wait for a writer (or a reader) that
// never comes, deaf to Ctrl+C.
TEST(CliFiles, AFifoWhereAFileBelongsIsRefusedBeforeTheRun) {
  testing::RefusingPort refusing;
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.File("link");
  ASSERT_EQ(::symlink(fifo.c_str(), link.c_str()), 0);
  const std::string message = dir.Write("m.eml", "x");
  const auto smtp = [&](std::vector<std::string> more) {
    std::vector<std::string> args{
        "smtp",      "--server", refusing.Address(), "--file-a", message, "--count-a", "1",
        "--count-b", "0",        "--count-c",        "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto http = [&](std::vector<std::string> more) {
    std::vector<std::string> args{"http", "--host", refusing.Address(), "--count", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string fifo_out =
      "' cannot take the result: it is a FIFO, whose writes wait for a reader: give a regular "
      "file";
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {smtp({"--auth", "PLAIN", "--user", "u", "--password-file", fifo}),
       "cannot read --password-file '" + fifo + "': Not a regular file"},
      {smtp({"--recipients", fifo}), "cannot read --recipients '" + fifo + "': Not a regular file"},
      {smtp({"--recipients", link}), "cannot read --recipients '" + link + "': Not a regular file"},
      {http({"--tls", "--tls-verify", "--ca", fifo}),
       "cannot read the CA file '" + fifo + "': Not a regular file"},
      {http({"--out", fifo}), "--out '" + fifo + fifo_out},
      {http({"--out", link}), "--out '" + link + fifo_out},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Bounded: a run that waited on the FIFO is ended here, and fails.
    const testing::ProgramRun ran = testing::RunProgram(argv, {}, std::chrono::seconds(20));
    EXPECT_EQ(ran.exit_code, 2) << c.message << ": " << ran.output;
    EXPECT_EQ(ran.output.substr(0, ran.output.find('\n')), "brennick-cli: " + c.message);
  }
}

// The first second the result file cannot take stops the run, exit 4, with
// the file ending on its last whole line: not a run that goes on to its end
// and says so only then.
TEST(CliFiles, AResultFileThatFailsAWriteStopsTheRunAtOnce) {
  ScriptedServer web(Respond);
  TempDir dir;
  const std::string out = dir.File("run.jsonl");
  // Long lines, so that a small file limit is reached within seconds.
  const std::string run_id(3000, 'r');
  const std::vector<std::string> run{
      "http", "--host",    web.Address(), "--uri",  "/",         "--rate", "20",       "--duration",
      "60s",  "--threads", "4",           "--json", "--timeout", "5000",   "--run-id", run_id};
  const struct {
    const char* name;
    std::vector<std::string> before;  // the program's command line
    std::string out;
    std::string cause;
  } cases[] = {
      {"a full device", {BRENNICK_CLI}, "/dev/full", "No space left on device"},
      // A file system that takes the first 12,000 bytes of a file, the
      // line that passes them in part.
      {"a file size limit",
       {"prlimit", "--fsize=12000", "--", BRENNICK_CLI},
       out,
       "File too large"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = c.before;
    argv.insert(argv.end(), run.begin(), run.end());
    argv.insert(argv.end(), {"--out", c.out});
    ChildProcess process(argv, dir.File("output"));
    // Within a third of the run's duration: the run did not go on.
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(20)), 4) << c.name;
    const std::string output = testing::ReadFile(dir.File("output"));
    EXPECT_NE(output.find("brennick-cli: the result file '" + c.out +
                          "' could not be written: " + c.cause + "\n"),
              std::string::npos)
        << c.name << ": " << output;
    EXPECT_NE(output.find("\"state\":\"Stopped\""), std::string::npos) << c.name << ": " << output;
    if (c.out != out) continue;
    const std::string kept = testing::ReadFile(out);
    ASSERT_FALSE(kept.empty()) << c.name;
    EXPECT_EQ(kept.back(), '\n') << c.name;
    std::istringstream lines(kept);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      ASSERT_TRUE(json.is_object()) << c.name << ": line " << count + 1 << " is no whole line";
      EXPECT_EQ(json.value("type", ""), "second") << c.name;
    }
    EXPECT_GE(count, 1) << c.name;
  }
}

// A timed run without a count has no total to show: not "of 2147483647".
TEST(CliFiles, ATimedRunWithoutACountShowsNoTotal) {
  ScriptedServer web(Respond);
  std::vector<std::string> argv{BRENNICK_CLI, "http",       "--host", web.Address(), "--uri",
                                "/",          "--duration", "1s",     "--threads",   "1"};
  const testing::ProgramRun ran = testing::RunProgram(argv, {}, std::chrono::seconds(20));
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(ran.output.find("2147483647"), std::string::npos) << ran.output;
  // The live lines and the summary show the items alone.
  EXPECT_NE(ran.output.find(" items  "), std::string::npos) << ran.output;
  const std::size_t items = ran.output.find("\nItems:          ");
  ASSERT_NE(items, std::string::npos) << ran.output;
  const std::string line =
      ran.output.substr(items + 1, ran.output.find('\n', items + 1) - items - 1);
  EXPECT_EQ(line.find(" of "), std::string::npos) << line;
}

}  // namespace
}  // namespace brennick

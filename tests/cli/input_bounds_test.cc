#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_options.h"
#include "cli/request_files.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::TempDir;

// `lines` lines of `line`.
std::string Lines(std::size_t lines, const std::string& line) {
  std::string text;
  text.reserve(lines * (line.size() + 1));
  for (std::size_t i = 0; i < lines; ++i) text += line + "\n";
  return text;
}

// A file of `size` bytes that takes no room: zeros, no line end.
std::string Sparse(const TempDir& dir, const std::string& name, std::int64_t size) {
  const std::string path = dir.Write(name, "");
  EXPECT_EQ(::truncate(path.c_str(), size), 0);
  return path;
}

// Each size the command line takes is taken at its bound and refused one
// above it, before anything starts, with a line that gives the bound.
TEST(InputBounds, EachSizeIsTakenAtItsBoundAndRefusedAboveIt) {
  TempDir dir;
  std::vector<std::string> headers;
  for (int i = 0; i < 101; ++i) headers.insert(headers.end(), {"-H", "X-N: 1"});
  const std::vector<std::string> hundred_headers(headers.begin(), headers.end() - 2);
  const auto smtp = [](std::vector<std::string> more) {
    std::vector<std::string> args{"smtp", "--server", "127.0.0.1:2525"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto http = [](std::vector<std::string> more) {
    std::vector<std::string> args{"http", "--host", "127.0.0.1:8080"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto auth = [&](const std::string& name, const std::string& first_line) {
    return smtp({"--auth", "PLAIN", "--user", "u", "--password-file",
                 dir.Write(name, first_line + "\nsecond line\n")});
  };
  const std::string kib(1024, 'p');
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string error;  // empty: taken
  } cases[] = {
      {"recipients per message", smtp({"--recipients-per-message", "10000"}), ""},
      {"recipients per message", smtp({"--recipients-per-message", "10001"}),
       "--recipients-per-message must be at most 10000, not '10001'"},
      {"SMTP threads", smtp({"--threads", "1000000"}), ""},
      {"SMTP threads", smtp({"--threads", "1000001"}),
       "--threads must be at most 1000000, not '1000001'"},
      {"HTTP threads", http({"--threads", "1000000"}), ""},
      {"HTTP threads", http({"--threads", "1000001"}),
       "--threads must be at most 1000000, not '1000001'"},
      {"loops", http({"--loops", "1024"}), ""},
      {"loops", http({"--loops", "1025"}), "--loops must be at most 1024, not '1025'"},
      {"header lines", http(hundred_headers), ""},
      {"header lines", http(headers), "-H is given 101 times: at most 100 header lines"},
      {"shards", http({"--shard", "10000/10000"}), ""},
      {"shards", http({"--shard", "1/10001"}),
       "--shard must be of at most 10000 shards, not '1/10001'"},
      {"password line", auth("p1", kib), ""},
      {"password line", auth("p2", kib + "p"),
       "--password-file '" + dir.File("p2") + "': its first line is longer than 1024 bytes"},
      {"recipient lines", smtp({"--recipients", dir.Write("r1", Lines(1'000'000, "a@b"))}), ""},
      {"recipient lines", smtp({"--recipients", dir.Write("r2", Lines(1'000'001, "a@b"))}),
       "--recipients '" + dir.File("r2") + "' holds more than 1000000 lines"},
      {"recipient bytes",
       smtp({"--recipients",
             dir.Write("r3", "a@b" + std::string((std::size_t{64} << 20) - 4, ' ') + "\n")}),
       ""},
      {"recipient bytes", smtp({"--recipients", Sparse(dir, "r4", (std::int64_t{64} << 20) + 1)}),
       "cannot read --recipients '" + dir.File("r4") + "': larger than 67108864 bytes"},
  };
  for (const auto& c : cases) {
    const ParsedCommand parsed = ParseCommandLine(c.args);
    const std::string name = std::string(c.name) + (c.error.empty() ? " at the bound" : " above");
    EXPECT_EQ(parsed.options.has_value(), c.error.empty()) << name << ": " << parsed.error;
    EXPECT_EQ(parsed.error, c.error) << name;
  }
  // The password at the bound is the whole of its line.
  const ParsedCommand parsed = ParseCommandLine(auth("p3", kib));
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->smtp_dialogue.password, kib);
}

// The files of an HTTP request, read as the run starts.
TEST(InputBounds, RequestFilesAreTakenAtTheirBoundAndRefusedAboveIt) {
  TempDir dir;
  const struct {
    const char* name;
    RequestFiles files;
    std::string error;  // empty: read
  } cases[] = {
      {"URL lines", {.body_path = "", .urls_path = dir.Write("u1", Lines(1'000'000, "/a"))}, ""},
      {"URL lines",
       {.body_path = "", .urls_path = dir.Write("u2", Lines(1'000'001, "/a"))},
       "--urls file '" + dir.File("u2") + "' holds more than 1000000 lines"},
      {"URL bytes",
       {.body_path = "", .urls_path = Sparse(dir, "u3", (std::int64_t{64} << 20) + 1)},
       "cannot read --urls file '" + dir.File("u3") + "': larger than 67108864 bytes"},
      {"body bytes",
       {.body_path = Sparse(dir, "b1", (std::int64_t{1} << 30) + 1), .urls_path = ""},
       "cannot read --body file '" + dir.File("b1") + "': larger than 1073741824 bytes"},
  };
  for (const auto& c : cases) {
    HttpRequestOptions request;
    const std::optional<std::string> problem = LoadRequestFiles(c.files, request);
    EXPECT_EQ(problem.value_or(""), c.error) << c.name;
  }
}

// The sizes that once ended the process or filled the memory: refused at
// once, exit 2.
TEST(InputBounds, TheSizesThatExhaustedTheMachineAreRefused) {
  testing::RefusingPort refusing;
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"smtp", "--server", refusing.Address(), "--recipients-per-message", "200000000"},
       "brennick-cli: --recipients-per-message must be at most 10000, not '200000000'\n"},
      {{"http", "--host", refusing.Address(), "--loops", "20000"},
       "brennick-cli: --loops must be at most 1024, not '20000'\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testing::ProgramRun ran = testing::RunProgram(argv, {}, std::chrono::seconds(20));
    EXPECT_EQ(ran.exit_code, 2) << c.message << ran.output;
    EXPECT_EQ(ran.output.substr(0, c.message.size()), c.message);
  }
}

}  // namespace
}  // namespace brennick

#include "net/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::TempDir;

TEST(ReadRegularFile, ReadsUpToItsBoundAndRefusesMoreOrWhatIsNoFile) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* name;
    std::string path;
    std::size_t most;
    std::string error;  // empty: read whole
  } cases[] = {
      {"at the bound", dir.Write("ten", "0123456789"), 10, ""},
      {"empty", dir.Write("empty", ""), 10, ""},
      {"one above", dir.Write("eleven", "0123456789a"), 10, "larger than 10 bytes"},
      {"a FIFO", fifo, 10, "Not a regular file"},
      {"a device", "/dev/zero", 10, "Not a regular file"},
      {"a folder", dir.Path(), 10, "Is a directory"},
  };
  for (const auto& c : cases) {
    std::string text;
    EXPECT_EQ(ReadRegularFile(c.path, c.most, text).value_or(""), c.error) << c.name;
    if (c.error.empty()) {
      EXPECT_EQ(text, c.path == dir.File("ten") ? "0123456789" : "") << c.name;
    }
  }
}

TEST(LineReader, GivesEachLineUpToItsBound) {
  TempDir dir;
  using R = LineReader::Result;
  const std::string block(70'000, 'x');  // past one read
  const struct {
    const char* name;
    std::string text;
    std::size_t most;
    std::vector<std::string> lines;
    R last;
  } cases[] = {
      {"lines at the bound", "abc\n\nabcd\nab", 4, {"abc", "", "abcd", "ab"}, R::kEnd},
      {"a line one above", "abc\nabcde\nab\n", 4, {"abc"}, R::kTooLong},
      {"a last line one above", "abc\nabcde", 4, {"abc"}, R::kTooLong},
      {"lines across reads", block + "\n" + block, 70'000, {block, block}, R::kEnd},
      {"a long line across reads", block + block, 100'000, {}, R::kTooLong},
      {"nothing", "", 4, {}, R::kEnd},
  };
  for (const auto& c : cases) {
    int error = 0;
    LineReader reader(OpenRegularFile(dir.Write("f", c.text), error), c.most);
    std::vector<std::string> lines;
    std::string line;
    R result;
    while ((result = reader.Next(line)) == R::kLine) lines.push_back(line);
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_EQ(result, c.last) << c.name;
  }
}

}  // namespace
}  // namespace brennick

// Stores arbitrary bytes as a result file and reads it back as merge and
// report do; what is read is merged and drawn. Any exception or crash is a
// finding: a file from outside may be refused, never end the process.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/merge_command.h"
#include "cli/report_command.h"
#include "cli/result_file.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace brennick;
  const testing::TempDir dir;
  const std::string path =
      dir.Write("run.jsonl", std::string(reinterpret_cast<const char*>(data), size));
  std::string error;
  const std::optional<ResultFile> file = ReadResultFile(path, error);
  fuzzing::Require(file.has_value() || !error.empty(), "a refused file says why");
  if (!file) return 0;
  std::string merge_error;
  const std::optional<std::string> merged = MergeResultFiles({*file}, merge_error, true);
  fuzzing::Require(merged.has_value() || !merge_error.empty(), "a refused merge says why");
  const std::string page = ReportHtml(*file, {path}, &*file);
  fuzzing::Require(!page.empty(), "a read file makes a page");
  return 0;
}

#pragma once

#include <string>
#include <vector>

namespace brennick::testing {

// An smtp run of `count` items of one small file, every other row empty,
// without pauses, its result as JSON.
inline std::vector<std::string> SmtpArgs(const std::string& server, const std::string& file,
                                         int count) {
  return {"smtp",
          "--server",
          server,
          "--file-a",
          file,
          "--count-a",
          std::to_string(count),
          "--count-b",
          "0",
          "--count-c",
          "0",
          "--pause",
          "0",
          "--multi-cpu",
          "--json",
          "--timeout",
          "5000"};
}

}  // namespace brennick::testing

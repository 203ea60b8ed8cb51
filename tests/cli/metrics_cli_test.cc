#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ScriptedServer;

TEST(MetricsCli, AnAddressThatCannotBeServedIsRefusedBeforeTheRunStarts) {
  // The run's server, which must see no connection.
  ScriptedServer target(
      [](testing::Peer& peer) { peer.Send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); });
  ScriptedServer holder([](testing::Peer&) {});
  struct Row {
    std::string listen;  // none when empty
    std::string message;
    std::vector<std::string> more;
  };
  const Row rows[] = {
      {"localhost:9464", "is not ADDRESS:PORT with a numeric address", {}},
      {"127.0.0.1", "is not ADDRESS:PORT", {}},
      {"127.0.0.1:0", "the port must be from 1 to 65535", {}},
      {"[::1:9464", "is not ADDRESS:PORT", {}},
      // No interface of this host has it (TEST-NET-1).
      {"192.0.2.1:9464", "cannot listen there: Cannot assign requested address", {}},
      {holder.Address(), "cannot listen there: Address already in use", {}},
      {"127.0.0.1:9464", "--metrics-linger must be a whole number", {"--metrics-linger", "30"}},
      {"", "--metrics-linger needs --metrics-listen", {"--metrics-linger", "30s"}},
  };
  for (const Row& row : rows) {
    testing::TempDir dir;
    std::vector<std::string> args = {BRENNICK_CLI, "http",    "--host", target.Address(), "--uri",
                                     "/",          "--count", "3",      "--pause",        "0"};
    if (!row.listen.empty()) args.insert(args.end(), {"--metrics-listen", row.listen});
    args.insert(args.end(), row.more.begin(), row.more.end());
    testing::ChildProcess cli(args, dir.File("out"));
    EXPECT_EQ(cli.WaitForExit(std::chrono::seconds(30)), 2) << row.listen;
    const std::string output = testing::ReadFile(dir.File("out"));
    EXPECT_NE(output.find("--metrics-l"), std::string::npos) << output;
    EXPECT_NE(output.find(row.message), std::string::npos) << output;
  }
  EXPECT_FALSE(target.WaitForAccepted(1, std::chrono::milliseconds(500)));
}

}  // namespace
}  // namespace brennick

// Local ports as a limit of the run, in a private network namespace whose
// ephemeral range is cut to 1,000 ports: connections spread over source
// addresses, a plan the ports cannot carry refused before it starts, and
// ports that run out during a run ridden out. Each test is a process of its
// own under CTest, so each gets a fresh namespace.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/input_bounds.h"
#include "net/unique_fd.h"
#include "tests/faults/counting_nginx.h"
#include "tests/faults/private_network.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;
using testing::CountingNginx;
using testing::PrivateNetwork;
using testing::TempDir;

constexpr int kFirstPort = 60000;
constexpr int kPorts = 1000;
// Each response lasts about six seconds: every connection of a run is open
// at once before the first ends, those that waited for a port included.
constexpr std::size_t kPayloadBytes = 3072;
constexpr std::size_t kBytesPerSecond = 512;
constexpr milliseconds kRunLimit{60000};

// A private network of kPorts ephemeral ports; 127.0.0.0/8 is all on its loopback.
class LocalPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(network_.Made()) << network_.Failure();
    ASSERT_TRUE(network_.SetLocalPortRange(kFirstPort, kFirstPort + kPorts - 1));
  }

  // Runs the command line to its end, its result in result.jsonl.
  // `while_running_` runs while it is under way.
  std::optional<int> Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BRENNICK_CLI};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--quiet", "--out", dir_.File("result.jsonl")});
    ChildProcess client(argv, dir_.File("client.out"));
    if (!client.Started()) return std::nullopt;
    if (while_running_) while_running_();
    return client.WaitForExit(kRunLimit);
  }

  // Runs `connections` clients of one slow item each, and `more`, to the
  // end: all of them must have been open at once, and served. The summary,
  // or null; `context_` holds it and the run's output.
  nlohmann::json RunHeld(CountingNginx& server, int connections,
                         const std::vector<std::string>& more,
                         const std::string& address = "127.0.0.1") {
    const std::string n = std::to_string(connections);
    std::vector<std::string> args = {
        "http",    "--host",    address + ":" + std::to_string(server.Port()),
        "--uri",   "/payload",  "--count",
        n,         "--threads", n,
        "--pause", "0",         "--timeout",
        "30000"};
    args.insert(args.end(), more.begin(), more.end());
    const auto exit_code = Run(args);
    const int served = server.StopAndCountWholeResponses();
    const auto summaries = Lines("summary");
    if (!exit_code || summaries.size() != 1) {
      ADD_FAILURE() << "no end within " << kRunLimit.count() << " ms, or no summary:\n" << Output();
      return {};
    }
    const nlohmann::json& summary = summaries.front();
    context_ = summary.dump() + "\n" + Output();
    EXPECT_EQ(*exit_code, 0) << context_;
    EXPECT_EQ(summary["state"], "Done") << context_;
    EXPECT_EQ(summary["succeeded"], connections) << context_;
    EXPECT_EQ(summary["connections_max"], connections) << "all open at once\n" << context_;
    EXPECT_EQ(served, connections) << context_;
    return summary;
  }

  // The result file's lines of `type`.
  std::vector<nlohmann::json> Lines(const std::string& type) const {
    std::istringstream text(testing::ReadFile(dir_.File("result.jsonl")));
    std::vector<nlohmann::json> lines;
    std::string line;
    while (std::getline(text, line)) {
      const auto json = nlohmann::json::parse(line, nullptr, false);
      if (json.is_object() && json.value("type", "") == type) lines.push_back(json);
    }
    return lines;
  }

  std::string Output() const { return testing::ReadFile(dir_.File("client.out")); }

  PrivateNetwork network_;
  TempDir dir_;
  std::function<void()> while_running_;
  std::string context_;
};

TEST_F(LocalPorts, FourSourceAddressesHoldFourTimesTheRange) {
  CountingNginx server(kPayloadBytes, kBytesPerSecond);
  ASSERT_TRUE(server.Started());
  const nlohmann::json summary =
      RunHeld(server, 4 * kPorts, {"--source", "127.0.0.1-127.0.0.3;127.0.0.4"});
  ASSERT_FALSE(summary.is_null());
  // A connect that found its address's ports taken went again, from the next address.
  for (const auto& [code, count] : summary["failure_codes"].items()) {
    EXPECT_EQ(code, "10049") << context_;
  }
  const std::map<std::string, int> even = {
      {"127.0.0.1", kPorts}, {"127.0.0.2", kPorts}, {"127.0.0.3", kPorts}, {"127.0.0.4", kPorts}};
  EXPECT_EQ(server.WholeResponsesBySource(), even) << context_;
}

// An IPv6 connection leaves from the IPv6 addresses of the list alone.
TEST_F(LocalPorts, IPv6ConnectionsTakeTheIPv6SourcesInTurn) {
  const testing::ProgramRun added =
      testing::RunProgram({"ip", "-6", "address", "add", "fd00::2/128", "dev", "lo", "nodad"});
  ASSERT_EQ(added.exit_code, 0) << added.output;
  CountingNginx server(kPayloadBytes, kBytesPerSecond, true);
  ASSERT_TRUE(server.Started());
  const nlohmann::json summary =
      RunHeld(server, 200, {"--ipv6", "--source", "127.0.0.2;::1;fd00::2"}, "[::1]");
  ASSERT_FALSE(summary.is_null());
  const std::map<std::string, int> even = {{"::1", 100}, {"fd00::2", 100}};
  EXPECT_EQ(server.WholeResponsesBySource(), even) << context_;
}

// Another program's sockets take most of the ports while the run is under
// way: connects short of a port wait for one in their clients' places
// without ending the run, even past --max-failures, and no live connection
// is lost.
TEST_F(LocalPorts, PortsTakenDuringARunAreWaitedForAndNoConnectionIsDropped) {
  CountingNginx server(kPayloadBytes, kBytesPerSecond);
  ASSERT_TRUE(server.Started());
  constexpr int kTaken = 600;
  std::vector<UniqueFd> taken;
  for (int port = kFirstPort; port < kFirstPort + kTaken; ++port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    taken.push_back(std::move(fd));
  }
  // The ports go back once a second of the run has counted a failed connect.
  bool shortage_seen = false;
  while_running_ = [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!shortage_seen && std::chrono::steady_clock::now() < deadline) {
      for (const auto& second : Lines("second")) {
        if (second["errors"].contains("connect failed")) shortage_seen = true;
      }
      if (!shortage_seen) ::poll(nullptr, 0, 50);  // the file has no change notification
    }
    taken.clear();
  };
  const nlohmann::json summary = RunHeld(server, kPorts, {"--max-failures", "5"});
  ASSERT_FALSE(summary.is_null());
  EXPECT_TRUE(shortage_seen) << "no connect ran short of a port\n" << context_;
  EXPECT_GT(summary["failure_codes"].value("10049", 0), 5) << context_;
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

void PrintTo(const Refusal& r, std::ostream* out) { *out << r.name; }

class PlanRefused : public LocalPorts, public ::testing::WithParamInterface<Refusal> {};

// A plan that the command line refuses before anything connects: its
// output and exit status.
testing::ProgramRun RunRefused(const std::vector<std::string>& more) {
  // The descriptor limit of the row that needs one: the machine's may be any.
  std::vector<std::string> argv = {"sh",          "-c",      "ulimit -n 5000; exec \"$0\" \"$@\"",
                                   BRENNICK_CLI,  "http",    "--host",
                                   "127.0.0.1:9", "--uri",   "/",
                                   "--count",     "10000000"};
  argv.insert(argv.end(), more.begin(), more.end());
  return testing::RunProgram(argv);
}

// Refused before anything connects, with what is missing and how much.
TEST_P(PlanRefused, BeforeItStartsSayingWhatIsMissing) {
  const Refusal& r = GetParam();
  const testing::ProgramRun run = RunRefused(r.args);
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_EQ(run.output, std::string("brennick-cli: ") + r.message + "\n");
}

// Every client's stack is two mappings: the system's limit of them is read.
TEST_F(LocalPorts, APlanOfMoreStacksThanMappingsIsRefused) {
  const std::int64_t most = std::stoll(testing::ReadFile("/proc/sys/vm/max_map_count"));
  const std::int64_t clients = most / 2;
  if (clients > kMostThreads) GTEST_SKIP() << "vm.max_map_count is past what --threads takes";
  const std::string needed = std::to_string(clients * 2 + 1000);
  const testing::ProgramRun run = RunRefused({"--threads", std::to_string(clients)});
  EXPECT_EQ(run.exit_code, 2) << run.output;
  EXPECT_EQ(run.output,
            "brennick-cli: " + std::to_string(clients) + " clients at once need " + needed +
                " memory mappings (2 each, a stack and its guard page, and 1000), "
                "but vm.max_map_count allows " +
                std::to_string(most) +
                ": lower --threads or raise it (sysctl -w vm.max_map_count=" + needed + ")\n");
}

const Refusal kRefusals[] = {
    {"MorePortsThanTheRouteAddressHas",
     {"--threads", "1500"},
     "1500 connections at once to one server need as many local ports, but one source address "
     "(the route's) gives 1000 (net.ipv4.ip_local_port_range 60000-60999): give --source 2 "
     "addresses or lower --threads"},
    {"MorePortsThanTheSourcesHave",
     {"--threads", "4500", "--source", "127.0.0.1-127.0.0.4"},
     "4500 connections at once to one server need as many local ports, but --source gives 4 "
     "addresses of 1000 each (net.ipv4.ip_local_port_range 60000-60999), 4000 in all: give "
     "--source 5 addresses (1 more) or lower --threads"},
    {"MoreDescriptorsThanTheLimit",
     {"--threads", "6000", "--source", "127.0.0.1-127.0.0.8"},
     "6000 clients at once need 6064 file descriptors (1 each and 64), but only 5000 are "
     "available (ulimit -n): lower --threads or raise the limit"},
    {"ASourceThatIsNoAddressOfThisHost",
     {"--source", "127.0.0.1;192.0.2.1"},
     "--source 192.0.2.1 is no address to connect from here: Cannot assign requested address"},
    {"SourcesOfTheOtherFamilyOnly",
     {"--source", "::1"},
     "--source gives no IPv4 address, and the server is reached over IPv4"},
};

INSTANTIATE_TEST_SUITE_P(LocalPorts, PlanRefused, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace brennick

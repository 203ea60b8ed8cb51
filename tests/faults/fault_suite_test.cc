// The command line against real servers on the loopback of a private
// network namespace, under faults the kernel makes (nftables). Each row is
// a process of its own under CTest, so each gets a fresh namespace.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/faults/counting_nginx.h"
#include "tests/faults/fault_rules.h"
#include "tests/faults/port_settling.h"
#include "tests/faults/private_network.h"
#include "tests/faults/silent_resolver.h"
#include "tests/support/child_process.h"
#include "tests/support/cli_args.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using std::chrono::milliseconds;
using testing::ChildProcess;
using testing::CountingNginx;
using testing::Fault;
using testing::PrivateNetwork;
using testing::SilentResolver;
using testing::SmtpSink;
using testing::TempDir;

enum class Protocol { kHttp, kSmtp };

struct FaultCase {
  const char* name;
  Protocol protocol;
  Fault fault;
  std::size_t payload_bytes;  // the response's body, or the message
  int count;                  // 0: the run ends by --duration alone
  int duration_s;             // 0: by its count alone ("s" in the table)
  int threads;
  int timeout_ms;
  const char* state;            // how the run must end
  std::set<std::string> kinds;  // the only error kinds the fault may cause
  bool fault_shows;             // some item (or connect) must fail by it
};

// CTest's listing names a row by its name, not by its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

// The name only the namespace's silent name server is asked about.
constexpr const char* kUnansweredName = "unanswered.test";
// Past what the timeouts allow: starting the program, the servers' ends.
constexpr milliseconds kMargin{3000};
constexpr auto kSettleLimit = std::chrono::seconds(20);

// The wall-clock limit of a run, from --timeout: the items one client runs
// after another, each at most a time-out, and the last ones' time-out.
milliseconds Bound(const FaultCase& c) {
  const milliseconds timeout{c.timeout_ms};
  const milliseconds work = c.count > 0 ? timeout * c.count / c.threads
                                        : milliseconds(std::chrono::seconds(c.duration_s));
  return work + timeout + kMargin;
}

int ExitCodeOf(const std::string& state) { return state == "Done" ? 0 : 1; }

// The server a row's client loads, and its own count of what it served whole.
class ServerUnderFault {
 public:
  explicit ServerUnderFault(const FaultCase& c) {
    if (c.protocol == Protocol::kHttp) {
      web_ = std::make_unique<CountingNginx>(c.payload_bytes);
    } else {
      sink_ = std::make_unique<SmtpSink>();
    }
  }
  bool Started() const { return web_ ? web_->Started() : sink_->Started(); }
  std::uint16_t Port() const { return web_ ? web_->Port() : sink_->Port(); }
  // Whole responses with status 200, or messages taken to their end.
  int StopAndCount() {
    return web_ ? web_->StopAndCountWholeResponses() : sink_->StopAndCountMessages();
  }

 private:
  std::unique_ptr<CountingNginx> web_;
  std::unique_ptr<SmtpSink> sink_;
};

std::vector<std::string> ClientArgs(const FaultCase& c, const std::string& host,
                                    const TempDir& dir) {
  std::vector<std::string> args;
  if (c.protocol == Protocol::kHttp) {
    args = {"http", "--host", host, "--uri", "/payload", "--pause", "0"};
    if (c.count > 0) args.insert(args.end(), {"--count", std::to_string(c.count)});
  } else {
    args = testing::SmtpArgs(host, dir.Write("message.eml", testing::MessageBytes(c.payload_bytes)),
                             c.count);
    const auto timeout = std::find(args.begin(), args.end(), "--timeout");
    if (timeout != args.end()) args.erase(timeout, timeout + 2);  // the row's own comes below
  }
  if (c.duration_s > 0) args.insert(args.end(), {"--duration", std::to_string(c.duration_s) + "s"});
  args.insert(args.end(), {"--threads", std::to_string(c.threads), "--timeout",
                           std::to_string(c.timeout_ms), "--out", dir.File("run.jsonl")});
  args.insert(args.begin(), BRENNICK_CLI);
  return args;
}

std::string LastLine(const std::string& text) {
  std::istringstream lines(text);
  std::string line, last;
  while (std::getline(lines, line)) {
    if (!line.empty()) last = line;
  }
  return last;
}

class CommandLine : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CommandLine, EndsWithinItsBoundAndCountsEveryItemOnce) {
  const FaultCase& c = GetParam();
  // Never a skip: without the namespace the suite has tested nothing.
  PrivateNetwork network;
  ASSERT_TRUE(network.Made()) << network.Failure();
  std::optional<SilentResolver> resolver;
  if (c.fault == Fault::kSilentResolver) {
    resolver.emplace();
    ASSERT_TRUE(resolver->Started()) << resolver->Failure();
  }
  ServerUnderFault server(c);
  ASSERT_TRUE(server.Started()) << "the server could not start in the namespace";
  ASSERT_TRUE(network.Apply(testing::FaultRules(c.fault, server.Port()))) << network.Failure();

  const TempDir dir;
  const std::string host =
      std::string(c.fault == Fault::kSilentResolver ? kUnansweredName : "127.0.0.1") + ":" +
      std::to_string(server.Port());
  const milliseconds bound = Bound(c);
  std::optional<int> exit_code;
  {
    ChildProcess client(ClientArgs(c, host, dir), dir.File("client.out"));
    ASSERT_TRUE(client.Started());
    exit_code = client.WaitForExit(bound);
  }  // one that did not end is killed here
  const std::string output = testing::ReadFile(dir.File("client.out"));
  ASSERT_TRUE(exit_code) << "the run did not end within " << bound.count() << " ms, from --timeout "
                         << c.timeout_ms << "; its output:\n"
                         << output;

  // What the client gave up on must not reach the server once the network
  // heals: the server's count is read when nothing more can arrive.
  const long faults_made = network.FaultsMade();
  ASSERT_TRUE(network.Heal());
  const bool settled = testing::WaitUntilPortSettles(server.Port(), kSettleLimit);
  const int served = server.StopAndCount();

  const nlohmann::json summary =
      nlohmann::json::parse(LastLine(testing::ReadFile(dir.File("run.jsonl"))), nullptr, false);
  ASSERT_TRUE(summary.is_object() && summary.value("type", "") == "summary")
      << "no summary line; the output:\n"
      << output;
  const std::string context = "summary: " + summary.dump() + "\noutput:\n" + output;
  EXPECT_EQ(summary["state"], c.state) << context;
  EXPECT_EQ(*exit_code, ExitCodeOf(c.state)) << context;

  const long started = summary["started"], finished = summary["finished"],
             succeeded = summary["succeeded"], failed = summary["failed"];
  EXPECT_EQ(summary["active"], 0) << context;
  EXPECT_EQ(started, finished) << context;
  EXPECT_EQ(finished, succeeded + failed) << context;
  if (c.count > 0 && std::string(c.state) == "Done") {
    EXPECT_EQ(finished, c.count) << context;
  }
  EXPECT_EQ(served, succeeded) << "the server's own count of whole "
                               << (c.protocol == Protocol::kHttp ? "responses" : "messages")
                               << (settled ? "" : " (its connections had not settled)") << "\n"
                               << context;

  long errors = 0;
  for (const auto& error : summary["errors"]) {
    EXPECT_EQ(c.kinds.count(error["kind"].get<std::string>()), 1u)
        << "an error this fault cannot explain: " << error.dump() << "\n"
        << context;
    errors += error["count"].get<long>();
  }
  const long failed_connects =
      summary["socket_failures"].get<long>() + summary["refused_connects"].get<long>();
  EXPECT_EQ(errors, failed + failed_connects) << "every failure named once\n" << context;
  if (c.fault_shows) {
    EXPECT_GT(failed + failed_connects, 0) << "the fault did not show\n" << context;
  }
  if (c.fault != Fault::kSilentResolver) {
    EXPECT_GT(faults_made, 0) << "the rules dropped or rejected nothing\n" << context;
  }
}

// The kinds each fault can cause. Lost packets only make waits run out (a
// connect's too), or meet a reset from a peer that gave up meanwhile; a
// black hole makes time-outs; a name never answered fails its connects.
const std::set<std::string> kLossKinds = {"time-out", "reset", "connect failed"};
const std::set<std::string> kResetKinds = {"reset"};
const std::set<std::string> kTimeOutKinds = {"time-out"};
const std::set<std::string> kLookupKinds = {"name not resolved", "time-out"};

// clang-format off
const FaultCase kCases[] = {
  // name                                 protocol         fault                   payload    count s thr timeout  state      kinds          shows
  {"HttpRandomDrops",                     Protocol::kHttp, Fault::kDrops,          2048,       200, 0, 10, 10000, "Done",    kLossKinds,    false},
  {"HttpResetMidResponse",                Protocol::kHttp, Fault::kResetMidway,    512 << 10,  100, 0, 10,  5000, "Done",    kResetKinds,   true},
  {"HttpBlackHoleAfterConnect",           Protocol::kHttp, Fault::kBlackHole,      2048,       100, 0, 10,  1000, "Done",    kTimeOutKinds, true},
  // Items alive when the duration is over end within --timeout.
  {"HttpBlackHoleAtTheEndOfDuration",     Protocol::kHttp, Fault::kBlackHole,      2048,         0, 3, 10,  1000, "Done",    kTimeOutKinds, true},
  // Every item times out; a request given up on must stay unserved.
  {"HttpRequestLostUntilTheClientCloses", Protocol::kHttp, Fault::kLostUntilClose, 2048,        10, 0,  5,  1000, "Failed",  kTimeOutKinds, true},
  {"HttpNameServerNeverAnswers",          Protocol::kHttp, Fault::kSilentResolver, 2048,         3, 0, 10,  1000, "Stalled", kLookupKinds,  true},
  {"SmtpRandomDrops",                     Protocol::kSmtp, Fault::kDrops,          1024,       100, 0, 10, 10000, "Done",    kLossKinds,    false},
  {"SmtpResetMidMessage",                 Protocol::kSmtp, Fault::kResetMidway,    256 << 10,   60, 0, 10,  5000, "Done",    kResetKinds,   true},
  {"SmtpBlackHoleAfterConnect",           Protocol::kSmtp, Fault::kBlackHole,      1024,        60, 0, 10,  1000, "Done",    kTimeOutKinds, true},
  {"SmtpNameServerNeverAnswers",          Protocol::kSmtp, Fault::kSilentResolver, 1024,         3, 0, 10,  1000, "Stalled", kLookupKinds,  true},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(NetworkFaults, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace brennick

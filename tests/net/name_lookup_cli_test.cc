// The command line's look-up of its server's name, against the resolver a
// run really has: a private network namespace whose /etc/resolv.conf names
// a scripted DNS server on its own loopback.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net/dns_query.h"
#include "net/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_up.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::DnsHeader;
using testing::DnsRecord;
using testing::Ipv6Rdata;
using testing::Peer;
using testing::QueryIdOf;
using testing::QuestionOf;
using testing::ScriptedDnsServer;
using testing::ScriptedServer;
using testing::TempDir;
using Reply = ScriptedDnsServer::Reply;

constexpr std::uint16_t kResponse = 0x8180;
const std::string kPointerToQuestion = std::string("\xc0\x0c", 2);

// A network namespace of the test's own with its loopback up, held by a
// descriptor. What Inside() makes binds there; the rest of the test stays
// in the namespace it had.
class PrivateNetwork {
 public:
  PrivateNetwork() {
    if (::geteuid() != 0) {
      problem_ = "a private network namespace needs root";
      return;
    }
    original_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    if (::unshare(CLONE_NEWNET) != 0) {
      problem_ = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
      return;
    }
    own_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY));
    const bool up = testing::BringUpLoopback();
    if (::setns(original_.Get(), CLONE_NEWNET) != 0) std::abort();  // no way back
    if (!own_.Valid() || !up) problem_ = "the namespace's loopback could not be brought up";
  }

  // Why there is none; empty when there is one.
  const std::string& Problem() const { return problem_; }
  // Where another process joins it: nsenter --net=Path().
  std::string Path() const {
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(own_.Get());
  }
  // Runs `make` with this thread inside the namespace.
  template <typename Make>
  auto Inside(Make make) {
    if (::setns(own_.Get(), CLONE_NEWNET) != 0) std::abort();
    struct Back {
      int fd;
      ~Back() {
        if (::setns(fd, CLONE_NEWNET) != 0) std::abort();
      }
    } back{original_.Get()};
    return make();
  }

 private:
  std::string problem_;
  UniqueFd original_;
  UniqueFd own_;
};

std::uint16_t TypeOf(const std::string& query) {
  const std::string question = QuestionOf(query);
  const std::size_t at = question.size() - 4;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(question[at]) << 8 |
                                    static_cast<unsigned char>(question[at + 1]));
}

std::vector<std::string> Answer(const std::string& q, std::uint16_t flags,
                                const std::string& record = "") {
  return {DnsHeader(QueryIdOf(q), flags, 1, record.empty() ? 0 : 1) + QuestionOf(q) + record};
}

const Reply kSilent = [](const std::string&) { return std::vector<std::string>{}; };
// The A record 127.0.0.1 for every name; no AAAA records.
const Reply kLoopbackA = [](const std::string& q) {
  if (TypeOf(q) != kDnsTypeA) return Answer(q, kResponse);
  return Answer(q, kResponse,
                DnsRecord(kPointerToQuestion, kDnsTypeA, std::string("\x7f\0\0\1", 4)));
};
// The AAAA record ::1 for every name; no name has an A record.
const Reply kLoopbackAaaa = [](const std::string& q) {
  if (TypeOf(q) != kDnsTypeAaaa) return Answer(q, kResponse | 3);
  return Answer(q, kResponse, DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1")));
};
// AAAA questions go unanswered; A questions are told there is no such name.
const Reply kSilentForAaaa = [](const std::string& q) {
  if (TypeOf(q) == kDnsTypeAaaa) return std::vector<std::string>{};
  return Answer(q, kResponse | 3);
};

struct NamespaceCase {
  const char* name;
  // After "brennick-cli"; "{web}" stands for the web server's port and
  // "{silent}" for that of a second DNS server that never answers.
  std::vector<std::string> args;
  // The server the resolver configuration names, on port 53.
  Reply resolver;
  // Ctrl+C once the first query has come in.
  bool interrupt = false;
  int exit_code = 0;
  std::vector<std::string> shown;
  std::vector<std::string> not_shown;
  std::size_t queries = 0;   // of the resolver
  std::size_t requests = 0;  // of the web server
};

void PrintTo(const NamespaceCase& c, std::ostream* os) { *os << c.name; }

class NameLookupCliTest : public ::testing::TestWithParam<NamespaceCase> {};

TEST_P(NameLookupCliTest, LooksTheServerUpOnce) {
  const NamespaceCase& c = GetParam();
  PrivateNetwork network;
  ASSERT_EQ(network.Problem(), "") << "this test runs the command line in a network namespace of "
                                      "its own: run it as root";
  auto resolver =
      network.Inside([&] { return std::make_unique<ScriptedDnsServer>(c.resolver, 53); });
  auto silent = network.Inside([] { return std::make_unique<ScriptedDnsServer>(kSilent); });
  const bool ipv6 = std::find(c.args.begin(), c.args.end(), "--ipv6") != c.args.end();
  auto web = network.Inside([ipv6] {
    return std::make_unique<ScriptedServer>(
        [](Peer& peer) {
          peer.ReadUntil("\r\n\r\n");
          peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        },
        ipv6);
  });
  TempDir dir;
  const std::string resolv_conf =
      dir.Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:5 attempts:3\n");
  std::vector<std::string> argv = {"nsenter",
                                   "--net=" + network.Path(),
                                   "--",
                                   "unshare",
                                   "-m",
                                   "--",
                                   "sh",
                                   "-c",
                                   "mount --bind \"$1\" /etc/resolv.conf && shift && exec \"$@\"",
                                   "sh",
                                   resolv_conf,
                                   BRENNICK_CLI};
  for (std::string arg : c.args) {
    for (const auto& [mark, port] : {std::pair{std::string("{web}"), web->Port()},
                                     std::pair{std::string("{silent}"), silent->Port()}}) {
      if (const auto at = arg.find(mark); at != std::string::npos) {
        arg.replace(at, mark.size(), std::to_string(port));
      }
    }
    argv.push_back(arg);
  }
  const auto start = std::chrono::steady_clock::now();
  ChildProcess cli(argv, dir.File("out"));
  if (c.interrupt) {
    ASSERT_TRUE(resolver->WaitForQueries(1, std::chrono::seconds(20)));
    cli.Signal(SIGINT);
  }
  // Every run here ends within a second or two: ten times its time-out
  // of 1 s, or of the stop, is the bound.
  EXPECT_EQ(cli.WaitForExit(std::chrono::seconds(60)), c.exit_code);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const std::string output = testing::ReadFile(dir.File("out"));
  for (const std::string& text : c.shown) {
    EXPECT_NE(output.find(text), std::string::npos) << text << " in " << output;
  }
  for (const std::string& text : c.not_shown) {
    EXPECT_EQ(output.find(text), std::string::npos) << text << " in " << output;
  }
  EXPECT_EQ(resolver->Queries().size(), c.queries);
  // The server ends a script after the client has read its answer.
  if (c.requests > 0) web->WaitForConnections(c.requests);
  EXPECT_EQ(web->Transcripts().size(), c.requests);
  for (const std::string& request : web->Transcripts()) {
    EXPECT_NE(request.find("Host: web.brennick.test:" + std::to_string(web->Port())),
              std::string::npos)
        << request;
  }
}

const std::vector<std::string> kHttp = {"http", "--count", "3", "--pause", "0", "--threads", "2"};

std::vector<std::string> Http(std::vector<std::string> more) {
  std::vector<std::string> args = kHttp;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    Namespace, NameLookupCliTest,
    ::testing::Values(
        // A resolver that would keep the C library at it for fifteen
        // seconds a connection, three connections on one loop.
        NamespaceCase{"ASilentResolverEndsWithinTheTimeOut",
                      Http({"--host", "slow.brennick.test:80", "--timeout", "1000"}),
                      kSilent,
                      false,
                      1,
                      {"brennick-cli: 'slow.brennick.test' does not resolve: no DNS server "
                       "answered within 1000 ms",
                       "Errors:\n  name not resolved \u00d7 ", "State:          Stalled"},
                      {},
                      1,
                      0},
        NamespaceCase{"ANameIsLookedUpOncePerRun",
                      Http({"--host", "web.brennick.test:{web}", "--timeout", "5000", "--json"}),
                      kLoopbackA,
                      false,
                      0,
                      {R"("finished":3,"succeeded":3)"},
                      {"does not resolve"},
                      1,
                      3},
        // The IPv6 route's servers in order; the last counts with or
        // without a final ';'.
        NamespaceCase{"TheNextDnsServerAnswersWhenTheFirstIsSilent",
                      Http({"--ipv6", "--host", "web.brennick.test:{web}", "--dns-server",
                            "127.0.0.1:{silent};127.0.0.1", "--timeout", "1000", "--json"}),
                      kLoopbackAaaa,
                      false,
                      0,
                      {R"("finished":3,"succeeded":3)"},
                      {},
                      1,
                      3},
        NamespaceCase{"TheLastDnsServerCountsWithAFinalSemicolon",
                      Http({"--ipv6", "--host", "web.brennick.test:{web}", "--dns-server",
                            "127.0.0.1:{silent};127.0.0.1;", "--timeout", "1000", "--json"}),
                      kLoopbackAaaa,
                      false,
                      0,
                      {R"("finished":3,"succeeded":3)"},
                      {},
                      1,
                      3},
        // Ctrl+C while the IPv6 route waits: stopped, not a name that did not resolve.
        NamespaceCase{"CtrlCDuringTheIPv6LookUpStops",
                      Http({"--ipv6", "--host", "web.brennick.test:{web}", "--dns-server",
                            "127.0.0.1", "--timeout", "60000"}),
                      kSilentForAaaa,
                      true,
                      130,
                      {"State:          Stopped"},
                      {"name not resolved", "10049", "does not resolve"},
                      1,
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

// A DNS server list that names no server is refused before anything starts.
TEST(DnsServerOption, WhatIsNoServerIsRefusedBeforeTheRun) {
  const std::pair<const char*, const char*> cases[] = {
      {";;;", "--dns-server ';;;' has an empty entry"},
      {"", "--dns-server '' names no DNS server"},
      {"127.0.0.1:99999",
       "--dns-server '127.0.0.1:99999' is not a valid server address: the port must be a number "
       "from 1 to 65535"},
      {"999.1.1.1", "--dns-server '999.1.1.1' is not an IPv4 address"},
      {"127.0.0.1;[::1;",
       "--dns-server '[::1' is not a valid server address: an IPv6 address is written [address]"},
  };
  // Were a list let through, its run would end at a closed loopback port.
  const testing::RefusingPort closed;
  for (const auto& [list, message] : cases) {
    const testing::ProgramRun run =
        testing::RunProgram({BRENNICK_CLI, "http", "--host", closed.Address(), "--count", "1",
                             "--ipv6", "--dns-server", list});
    EXPECT_EQ(run.exit_code, 2) << list << ": " << run.output;
    EXPECT_NE(run.output.find(std::string("brennick-cli: ") + message), std::string::npos)
        << run.output;
  }
}

}  // namespace
}  // namespace brennick

#include "net/name_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "net/plain_transport.h"
#include "net/win_socket_error.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::DnsHeader;
using testing::DnsName;
using testing::DnsQuestion;
using testing::DnsRecord;
using testing::Ipv4Rdata;
using testing::Ipv6Rdata;
using testing::Peer;
using testing::QueryIdOf;
using testing::QuestionOf;
using testing::ScriptedDnsServer;
using testing::ScriptedServer;
using testing::TempDir;
using Reply = ScriptedDnsServer::Reply;
using std::chrono::milliseconds;

constexpr std::uint16_t kResponse = 0x8180;
const std::string kPointerToQuestion = std::string("\xc0\x0c", 2);
const std::string kName = "web.brennick.test";

std::uint16_t TypeOf(const std::string& query) {
  const std::string question = QuestionOf(query);
  const std::size_t at = question.size() - 4;
  return static_cast<std::uint16_t>(static_cast<unsigned char>(question[at]) << 8 |
                                    static_cast<unsigned char>(question[at + 1]));
}

std::string ReplyTo(const std::string& query, std::uint16_t flags,
                    const std::vector<std::string>& answers) {
  std::string reply =
      DnsHeader(QueryIdOf(query), flags, 1, static_cast<std::uint16_t>(answers.size())) +
      QuestionOf(query);
  for (const std::string& answer : answers) reply += answer;
  return reply;
}

// Answers A queries with `ipv4` and AAAA queries with `ipv6`, each when given;
// a query of a type without an answer gets an empty one.
Reply Answering(const std::string& ipv4, const std::string& ipv6 = "") {
  return [ipv4, ipv6](const std::string& q) {
    std::vector<std::string> answers;
    if (TypeOf(q) == kDnsTypeA && !ipv4.empty()) {
      answers.push_back(DnsRecord(kPointerToQuestion, kDnsTypeA, Ipv4Rdata(ipv4)));
    }
    if (TypeOf(q) == kDnsTypeAaaa && !ipv6.empty()) {
      answers.push_back(DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata(ipv6)));
    }
    return std::vector<std::string>{ReplyTo(q, kResponse, answers)};
  };
}

// Answers only the A question for `name`; every other name does not exist.
Reply AnsweringOnly(const std::string& name, const std::string& ipv4) {
  return [name, ipv4](const std::string& q) {
    if (QuestionOf(q) != DnsQuestion(DnsName(name), kDnsTypeA)) {
      return std::vector<std::string>{ReplyTo(q, kResponse | 3, {})};
    }
    return Answering(ipv4)(q);
  };
}

Reply WithCode(std::uint16_t code) {
  return [code](const std::string& q) {
    return std::vector<std::string>{ReplyTo(q, kResponse | code, {})};
  };
}

Reply Silent() {
  return [](const std::string&) { return std::vector<std::string>{}; };
}

// Two scripted servers on one port, at 127.0.0.1 and 127.0.0.2: the
// resolver configuration names servers without a port.
struct TwoServers {
  TwoServers(Reply first_reply, Reply second_reply)
      : first(std::move(first_reply)), second(std::move(second_reply), first.Port(), "127.0.0.2") {}
  ScriptedDnsServer first;
  ScriptedDnsServer second;
};

constexpr const char* kBothServers = "nameserver 127.0.0.1\nnameserver 127.0.0.2\n";

enum class Route : std::uint8_t {
  kIPv4,
  // The IPv6 route, asking both servers (the first, then the second) for AAAA records.
  kIPv6,
  // The IPv6 route with no DNS server given.
  kIPv6Alone,
};

struct LookupCase {
  const char* name;
  std::string host;
  std::string hosts_file;
  std::string resolv_conf;
  Reply first;
  Reply second;
  LookupStatus status;
  std::string address;
  std::size_t first_queries;
  std::size_t second_queries = 0;
  Route route = Route::kIPv4;
  std::int32_t timeout_ms = 2000;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class NameLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(NameLookupTest, Answers) {
  const LookupCase& c = GetParam();
  TwoServers dns(c.first, c.second);
  TempDir dir;
  LookupSettings settings;
  settings.files = {dir.Write("hosts", c.hosts_file), dir.Write("resolv.conf", c.resolv_conf),
                    dns.first.Port()};
  settings.timeout_ms = c.timeout_ms;
  settings.ipv6 = c.route != Route::kIPv4;
  if (c.route == Route::kIPv6) {
    settings.dns_servers = {{"127.0.0.1", "", dns.first.Port()},
                            {"127.0.0.2", "", dns.first.Port()}};
  }
  const auto start = std::chrono::steady_clock::now();
  const LookupAnswer answer = LookUpHost(c.host, settings);
  // Whatever the servers do, the look-up ends by its time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(10 * c.timeout_ms));
  EXPECT_EQ(LookupStatusText(answer.status), std::string(LookupStatusText(c.status)));
  EXPECT_EQ(answer.address, c.address);
  EXPECT_EQ(answer.ipv6, c.address.find(':') != std::string::npos);
  EXPECT_EQ(dns.first.Queries().size(), c.first_queries);
  EXPECT_EQ(dns.second.Queries().size(), c.second_queries);
}

const std::string kLongHostsLine = "10.7.7.7 " + std::string(1100, 'a') + " " + kName + "\n";

INSTANTIATE_TEST_SUITE_P(
    Scripted, NameLookupTest,
    ::testing::Values(
        LookupCase{"AnAddressIsNoName", "10.1.2.3", "", kBothServers, Answering("10.9.9.9"),
                   Silent(), LookupStatus::kFound, "10.1.2.3", 0},
        LookupCase{"TheHostsFileAnswersFirst", kName, "10.1.2.3 other " + kName + "\n",
                   kBothServers, Answering("10.9.9.9"), Silent(), LookupStatus::kFound, "10.1.2.3",
                   0},
        LookupCase{"CommentsAndOverlongHostsLinesAreNoEntries", kName,
                   "# 10.5.5.5 " + kName + "\n10.6.6.6 other # " + kName + "\n" + kLongHostsLine,
                   kBothServers, Answering("10.9.9.9"), Silent(), LookupStatus::kFound, "10.9.9.9",
                   1},
        LookupCase{"LocalhostIsThisHost", "localhost", "", kBothServers, Answering("10.9.9.9"),
                   Silent(), LookupStatus::kFound, "127.0.0.1", 0},
        LookupCase{"AnARecord", kName, "", "# a comment\n" + std::string(kBothServers),
                   Answering("10.9.9.9"), Silent(), LookupStatus::kFound, "10.9.9.9", 1},
        LookupCase{"NoSuchName", kName, "", kBothServers, WithCode(3), Silent(),
                   LookupStatus::kNoSuchName, "", 1},
        LookupCase{"ALabelLongerThan63IsAskedOfNoOne", std::string(64, 'n') + ".example", "",
                   kBothServers, Answering("10.9.9.9"), Silent(), LookupStatus::kNoSuchName, "", 0},
        LookupCase{"ASilentServerLeavesTheNextOneTime", kName, "",
                   std::string(kBothServers) + "options timeout:5\n", Silent(),
                   Answering("10.9.9.9"), LookupStatus::kFound, "10.9.9.9", 1, 1},
        LookupCase{"AFailingServerPassesTheQuestionOn", kName, "", kBothServers, WithCode(2),
                   Answering("10.9.9.9"), LookupStatus::kFound, "10.9.9.9", 1, 1},
        LookupCase{"SearchDomainsComeFirstForAShortName", "web", "",
                   std::string(kBothServers) + "search other.test brennick.test\n",
                   AnsweringOnly(kName, "10.9.9.9"), Silent(), LookupStatus::kFound, "10.9.9.9", 2},
        LookupCase{"AFinalDotIsTheNameAlone", kName + ".", "",
                   std::string(kBothServers) + "search other.test\noptions ndots:5\n",
                   AnsweringOnly(kName, "10.9.9.9"), Silent(), LookupStatus::kFound, "10.9.9.9", 1},
        // Options that would make a resolver wait fifteen seconds for each name.
        LookupCase{"NoServerAnswersWithinTheTimeOut", kName, "",
                   std::string(kBothServers) + "options timeout:5 attempts:3\n", Silent(), Silent(),
                   LookupStatus::kNoAnswer, "", 1, 1, Route::kIPv4, 300},
        LookupCase{"TheIPv6RouteAsksTheNextServerOfItsList", kName, "", "", Silent(),
                   Answering("", "::1"), LookupStatus::kFound, "00:00:00:00:00:00:00:01", 1, 1,
                   Route::kIPv6},
        // The servers given answer before the hosts file and before `localhost`.
        LookupCase{"TheIPv6RouteAsksItsServersBeforeTheHostsFile", kName,
                   "::1 " + kName + "\n10.1.2.3 " + kName + "\n", "", Answering("10.9.9.9", "::2"),
                   Silent(), LookupStatus::kFound, "00:00:00:00:00:00:00:02", 1, 0, Route::kIPv6},
        LookupCase{"TheIPv6RouteAsksItsServersForLocalhost", "localhost",
                   "127.0.0.1 localhost\n::1 localhost\n", "", Answering("", "::2"), Silent(),
                   LookupStatus::kFound, "00:00:00:00:00:00:00:02", 1, 0, Route::kIPv6},
        // Without their answer, the hosts file, then `localhost` the IPv4 way.
        LookupCase{"TheIPv6RouteTakesTheHostsFileWithoutAnAnswer", kName,
                   "10.1.2.3 " + kName + "\n::1 " + kName + "\n", "", WithCode(3), Silent(),
                   LookupStatus::kFound, "::1", 1, 0, Route::kIPv6},
        LookupCase{"TheIPv6RouteTakesAnIPv4HostsEntryWithoutAnAnswer", kName,
                   "10.1.2.3 " + kName + "\n", "", WithCode(2), WithCode(2), LookupStatus::kFound,
                   "10.1.2.3", 1, 1, Route::kIPv6},
        LookupCase{"TheIPv6RouteTakesLocalhostTheIPv4WayWithoutAnAnswer", "localhost", "",
                   kBothServers, WithCode(3), Silent(), LookupStatus::kFound, "127.0.0.1", 1, 0,
                   Route::kIPv6},
        LookupCase{"TheIPv6RouteGoesTheIPv4WayWithoutAnAaaaAnswer", kName, "", kBothServers,
                   Answering("10.9.9.9"), Silent(), LookupStatus::kFound, "10.9.9.9", 2, 0,
                   Route::kIPv6},
        // No server given: the hosts file's IPv6 address, `localhost` as ::1, else the IPv4 way.
        LookupCase{"WithoutServersLocalhostIsTheIPv6Loopback", "localhost", "127.0.0.1 localhost\n",
                   kBothServers, Answering("10.9.9.9", "::2"), Silent(), LookupStatus::kFound,
                   "::1", 0, 0, Route::kIPv6Alone},
        LookupCase{"WithoutServersTheHostsFilesIPv6AddressComesFirst", kName,
                   "10.1.2.3 " + kName + "\n::5 " + kName + "\n", kBothServers,
                   Answering("10.9.9.9", "::2"), Silent(), LookupStatus::kFound, "::5", 0, 0,
                   Route::kIPv6Alone},
        LookupCase{"WithoutServersAnotherNameGoesTheIPv4Way", kName, "", kBothServers,
                   Answering("10.9.9.9", "::2"), Silent(), LookupStatus::kFound, "10.9.9.9", 1, 0,
                   Route::kIPv6Alone}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection to a host name, through the transport the clients use.
struct ConnectCase {
  const char* name;
  std::string host;
  // The reply of the scripted DNS server; none: the stop signal is raised
  // as the query arrives, as Ctrl+C would be.
  Reply reply;
  bool ipv6 = false;
  // The run's answer for kName, looked up before the run.
  std::optional<LookupAnswer> known;
  IoStatus status = IoStatus::kOk;
  int code = 0;
  std::size_t queries = 0;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class HostConnectTest : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(HostConnectTest, Connects) {
  const ConnectCase& c = GetParam();
  CancelSignal stop;
  ScriptedDnsServer dns(c.reply ? c.reply : [&stop](const std::string&) {
    stop.Raise();
    return std::vector<std::string>{};
  });
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); });
  TempDir dir;
  SocketSettings settings;
  settings.timeout_ms = 10000;
  settings.cancel = &stop;
  settings.ipv6 = c.ipv6;
  if (c.ipv6) settings.dns_servers = {{"127.0.0.1", "", dns.Port()}};
  settings.resolver_files = std::make_shared<const ResolverFiles>(ResolverFiles{
      dir.Write("hosts", ""), dir.Write("resolv.conf", "nameserver 127.0.0.1\n"), dns.Port()});
  if (c.known) settings.known_host = std::make_shared<const KnownName>(KnownName{kName, *c.known});
  PlainTransport transport(settings);
  TransportTarget target;
  target.HostName = c.host;
  target.Port = server.Port();
  const IoResult result = transport.Connect(target);
  EXPECT_EQ(static_cast<int>(result.status), static_cast<int>(c.status));
  EXPECT_EQ(result.code, c.code);
  EXPECT_EQ(dns.Queries().size(), c.queries);
  if (c.status == IoStatus::kOk) {
    EXPECT_TRUE(server.WaitForAccepted(1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripted, HostConnectTest,
    ::testing::Values(
        ConnectCase{"ANameConnectsToItsARecord", kName, Answering("127.0.0.1"), false, std::nullopt,
                    IoStatus::kOk, 0, 1},
        ConnectCase{"ANameWithoutAnAddressIsUnresolved", kName, WithCode(3), false, std::nullopt,
                    IoStatus::kUnresolved, kWsaEAddrNotAvail, 1},
        ConnectCase{"TheRunsAnswerIsTakenWithoutAQuery", kName, Answering("10.9.9.9"), false,
                    LookupAnswer{LookupStatus::kFound, "127.0.0.1", false}, IoStatus::kOk, 0, 0},
        ConnectCase{"TheRunsFailedLookUpIsNotRepeated", kName, Answering("127.0.0.1"), false,
                    NoAddress(LookupStatus::kNoAnswer), IoStatus::kUnresolved, kWsaEAddrNotAvail,
                    0},
        ConnectCase{"AnotherNameIsLookedUpAtTheConnect", "localhost", Answering("10.9.9.9"), false,
                    LookupAnswer{LookupStatus::kFound, "10.9.9.9", false}, IoStatus::kOk, 0, 0},
        // Ctrl+C during the look-up is a stopped connect, not a name that did not resolve.
        ConnectCase{"StoppedDuringTheIPv6LookUp", kName, nullptr, true, std::nullopt,
                    IoStatus::kStopped, kConnectStoppedCode, 1},
        ConnectCase{"StoppedDuringTheIPv4LookUp", kName, nullptr, false, std::nullopt,
                    IoStatus::kStopped, kConnectStoppedCode, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick

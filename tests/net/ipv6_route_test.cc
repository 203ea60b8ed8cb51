#include "net/ipv6_route.h"

#include <gtest/gtest.h>

#include "net/custom_win_socket.h"
#include "net/win_socket_error.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::DnsHeader;
using testing::DnsRecord;
using testing::Ipv6Rdata;
using testing::Peer;
using testing::QueryIdOf;
using testing::QuestionOf;
using testing::ScriptedDnsServer;
using testing::ScriptedServer;

const std::string kPointerToQuestion = std::string("\xc0\x0c", 2);
// In the hosts file with an IPv4 address only.
const std::string kName = "mail.brennick.test";

// Answers every AAAA query with `rdata` as one record of `type`.
ScriptedDnsServer::Reply Answer(std::uint16_t type, const std::string& rdata) {
  return [type, rdata](const std::string& q) {
    return std::vector<std::string>{DnsHeader(QueryIdOf(q), 0x8180, 1, 1) + QuestionOf(q) +
                                    DnsRecord(kPointerToQuestion, type, rdata)};
  };
}

struct Route {
  explicit Route(std::optional<DnsServer> dns = std::nullopt) {
    socket.SetEventMask(0);
    socket.UseIPv6 = true;
    if (dns) socket.DnsServers = {*dns};
    socket.DnsTimeoutMs = 1000;
    // The IPv4 way asks a closed loopback port, never the system's servers.
    socket.Files = std::make_shared<const ResolverFiles>(
        ResolverFiles{files.Write("hosts", "127.0.0.1 localhost " + kName + "\n"),
                      files.Write("resolv.conf", "nameserver 127.0.0.1\n"), closed.Port()});
  }
  testing::TempDir files;
  testing::RefusingPort closed;
  TCustomWinSocket socket;
};

TEST(IPv6Route, AnIPv6LiteralConnectsOverIPv6) {
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); }, true);
  Route route;
  ASSERT_EQ(route.socket.OpenConnection("", "::1", "", server.Port()), 0);
  EXPECT_TRUE(route.socket.UseIPv6);
}

TEST(IPv6Route, AnIPv4LiteralMovesTheSocketToIPv4ForGood) {
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); });
  Route route;
  ASSERT_EQ(route.socket.OpenConnection("", "127.0.0.1", "", server.Port()), 0);
  EXPECT_FALSE(route.socket.UseIPv6);
}

// The DNS server given answers before the hosts file.
TEST(IPv6Route, AHostNameIsLookedUpAsAnAaaaRecord) {
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); }, true);
  ScriptedDnsServer dns(Answer(kDnsTypeAaaa, Ipv6Rdata("::1")));
  Route route(DnsServer{"127.0.0.1", "", dns.Port()});
  ASSERT_EQ(route.socket.OpenConnection(kName, "", "", server.Port()), 0);
  EXPECT_TRUE(route.socket.UseIPv6);
  EXPECT_EQ(dns.Queries().size(), 1u);
}

TEST(IPv6Route, AnAnswerWithoutAaaaConnectsToNothing) {
  ScriptedDnsServer dns(Answer(kDnsTypeCname, testing::DnsName("alias.test")));
  Route route(DnsServer{"127.0.0.1", "", dns.Port()});
  EXPECT_EQ(route.socket.OpenConnection(kName, "", "", 25), kWsaEAddrNotAvail);
}

TEST(IPv6Route, WithoutADnsServerNamesGoTheIPv4Way) {
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); });
  Route route;
  ASSERT_EQ(route.socket.OpenConnection(kName, "", "", server.Port()), 0);
  EXPECT_FALSE(route.socket.UseIPv6);
}

TEST(IPv6Route, WithoutADnsServerLocalhostIsTheIPv6Loopback) {
  ScriptedServer server([](Peer& peer) { peer.Send("hi"); }, true);
  Route route;
  ASSERT_EQ(route.socket.OpenConnection("localhost", "", "", server.Port()), 0);
  EXPECT_TRUE(route.socket.UseIPv6);
}

TEST(IPv6Route, FillsTheSocketAddressFromANumericAddress) {
  sockaddr_in6 sa{};
  FillIPv6Address(sa, "fe80::1", "", 25, true);
  EXPECT_EQ(sa.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(sa.sin6_port), 25);
  EXPECT_EQ(sa.sin6_addr.s6_addr[0], 0xfe);
  FillIPv6Address(sa, "not-an-address", "", 465, true);
  EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&sa.sin6_addr));
  EXPECT_EQ(ntohs(sa.sin6_port), 465);
}

}  // namespace
}  // namespace brennick

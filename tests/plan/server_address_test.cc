#include "plan/server_address.h"

#include <gtest/gtest.h>

#include "components/integer_text.h"

namespace brennick {
namespace {

struct AddressCase {
  const char* name;
  const char* text;
  std::uint16_t default_port;
  const char* address;
  const char* host_name;
  std::uint16_t port;
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class ParseServerAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ParseServerAddressTest, SplitsTheText) {
  const AddressCase& c = GetParam();
  const ServerAddress parsed = ParseServerAddress(c.text, c.default_port);
  EXPECT_EQ(parsed.Address, c.address);
  EXPECT_EQ(parsed.HostName, c.host_name);
  EXPECT_EQ(parsed.Port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseServerAddressTest,
    ::testing::Values(AddressCase{"HostName", "mailhost", 25, "", "mailhost", 25},
                      AddressCase{"HostNamePortSpaces", "  mailhost:2525 \t", 25, "", "mailhost",
                                  2525},
                      AddressCase{"Ipv4", "10.0.0.5", 80, "10.0.0.5", "", 80},
                      AddressCase{"Ipv4Port", "10.0.0.5:8080", 80, "10.0.0.5", "", 8080},
                      AddressCase{"Ipv6Brackets", "[fe80::1]", 25, "fe80::1", "", 25},
                      AddressCase{"Ipv6BracketsPort", "[::1]:465", 25, "::1", "", 465},
                      AddressCase{"Ipv6Bare", "::1", 25, "", "", 25},
                      AddressCase{"EndsInDigit", "server1", 25, "server1", "", 25},
                      AddressCase{"PortNotANumber", "mailhost:abc", 25, "", "mailhost", 25},
                      AddressCase{"PortLow16Bits", "mailhost:70000", 25, "", "mailhost", 4464},
                      AddressCase{"Empty", "", 53, "", "", 53}),
    [](const auto& info) { return std::string(info.param.name); });

struct ServerTextCase {
  const char* name;
  std::string text;
  const char* why;  // after "is not a valid server address: "; null: accepted
};

void PrintTo(const ServerTextCase& c, std::ostream* os) { *os << c.name; }

class ServerTextProblemTest : public ::testing::TestWithParam<ServerTextCase> {};

TEST_P(ServerTextProblemTest, RefusesWhatCannotNameAServer) {
  const ServerTextCase& c = GetParam();
  const std::optional<std::string> problem = ServerTextProblem(c.text);
  if (c.why == nullptr) {
    EXPECT_EQ(problem, std::nullopt);
  } else {
    EXPECT_EQ(problem, "'" + c.text + "' is not a valid server address: " + c.why);
  }
}

constexpr const char* kBadPort = "the port must be a number from 1 to 65535";
constexpr const char* kNoHost = "the host is missing";
constexpr const char* kBrackets = "an IPv6 address is written [address] or [address]:port";

INSTANTIATE_TEST_SUITE_P(
    Table, ServerTextProblemTest,
    ::testing::Values(ServerTextCase{"HostName", "mailhost", nullptr},
                      ServerTextCase{"HostNamePortBlanks", "  mailhost : 2525 \t", nullptr},
                      ServerTextCase{"Ipv4Port", "127.0.0.1:25", nullptr},
                      ServerTextCase{"LowestPort", "h:1", nullptr},
                      ServerTextCase{"HighestPort", "h:65535", nullptr},
                      ServerTextCase{"Ipv6", "[::1]", nullptr},
                      ServerTextCase{"Ipv6Port", "[::1]:465", nullptr},
                      ServerTextCase{"LongestHost", std::string(255, 'h'), nullptr},
                      ServerTextCase{"PortNotANumber", "127.0.0.1:abc", kBadPort},
                      ServerTextCase{"PortAbove16Bits", "127.0.0.1:70000", kBadPort},
                      ServerTextCase{"PortZero", "127.0.0.1:0", kBadPort},
                      ServerTextCase{"PortNegative", "h:-25", kBadPort},
                      ServerTextCase{"PortEmpty", "h:", kBadPort},
                      ServerTextCase{"PortWithMore", "h:25:26", kBadPort},
                      ServerTextCase{"Ipv6PortNotANumber", "[::1]:x", kBadPort},
                      ServerTextCase{"Empty", "", kNoHost}, ServerTextCase{"Blanks", "  ", kNoHost},
                      ServerTextCase{"PortOnly", ":25", kNoHost},
                      ServerTextCase{"EmptyBrackets", "[]:25", kNoHost},
                      ServerTextCase{"HostTooLong", std::string(256, 'h'),
                                     "the host is longer than 255 characters"},
                      ServerTextCase{"TextTooLong", std::string(252, 'h') + ":2525",
                                     "it is longer than 255 characters"},
                      ServerTextCase{"Ipv6Bare", "::1",
                                     "an IPv6 address is written in brackets, as [::1]:25"},
                      ServerTextCase{"Ipv6Unclosed", "[::1:25", kBrackets},
                      ServerTextCase{"Ipv6TextAfter", "[::1]25", kBrackets},
                      ServerTextCase{"Ipv6TextBefore", "x[::1]", kBrackets}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractField, TakesTrimmedFieldsWithOrWithoutTheRest) {
  EXPECT_EQ(ExtractField("a; b ;c", 1, ';', false, false), "b");
  EXPECT_EQ(ExtractField("a; b ;c", 1, ';', true, false), "b;c");
  EXPECT_EQ(ExtractField("a; b ;c", 3, ';', false, false), "");
  EXPECT_EQ(ExtractField("a; b ;c", -1, ';', false, false), "");
  EXPECT_EQ(ExtractField(" a ;b", 0, ';', false, true), " a ");
  EXPECT_EQ(ExtractFieldCollapsed("10.0.0.53   x;y", 0, ';', false, false), "10.0.0.53 x");
}

TEST(DnsServersFromList, TakesEveryEntryInOrder) {
  struct Case {
    const char* list;
    std::vector<std::string> servers;  // address or name, ':', port
  };
  const Case cases[] = {
      {"", {}},
      {"10.0.0.53", {"10.0.0.53:53"}},
      // The last entry counts whether a ';' ends it or not.
      {"10.0.0.53;10.0.0.54", {"10.0.0.53:53", "10.0.0.54:53"}},
      {"10.0.0.53;10.0.0.54;", {"10.0.0.53:53", "10.0.0.54:53"}},
      {" 127.0.0.1:5353 ; [::1]:54 ; ns.example",
       {"127.0.0.1:5353", "::1:54", "name ns.example:53"}},
      // A name that ends in a digit is a name here, not an address.
      {"ns1:5353", {"name ns1:5353"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const DnsServer& server : DnsServersFromList(c.list)) {
      got.push_back((server.HostName.empty() ? server.Address : "name " + server.HostName) + ":" +
                    std::to_string(server.Port));
    }
    EXPECT_EQ(got, c.servers) << c.list;
    EXPECT_EQ(DnsServerListProblem(c.list).has_value(), std::string(c.list).empty()) << c.list;
  }
}

TEST(DnsServerListProblem, NamesWhatIsNoServer) {
  const std::pair<const char*, const char*> cases[] = {
      {";;;", "';;;' has an empty entry"},
      {"10.0.0.53;;10.0.0.54", "'10.0.0.53;;10.0.0.54' has an empty entry"},
      {"  ", "'  ' names no DNS server"},
      {"127.0.0.1:99999",
       "'127.0.0.1:99999' is not a valid server address: the port must be a number from 1 to "
       "65535"},
      {"127.0.0.1:0", "the port must be a number from 1 to 65535"},
      {"10.0.0.53;999.1.1.1", "'999.1.1.1' is not an IPv4 address"},
      {"1.2.3", "'1.2.3' is not an IPv4 address"},
      {"[::g]", "'::g' is not an IPv6 address"},
      {"::1", "an IPv6 address is written in brackets"},
      {"ns!.example", "'ns!.example' is not a host name"},
  };
  for (const auto& [list, message] : cases) {
    const auto problem = DnsServerListProblem(list);
    ASSERT_TRUE(problem.has_value()) << list;
    EXPECT_NE(problem->find(message), std::string::npos) << *problem;
  }
}

TEST(NormalizeFolderPath, CompletesOrStripsTheTrailingBackslash) {
  EXPECT_EQ(NormalizeFolderPath("", true, false), "");
  EXPECT_EQ(NormalizeFolderPath("Messages", true, false), "Messages\\");
  EXPECT_EQ(NormalizeFolderPath("Messages\\", true, false), "Messages\\");
  EXPECT_EQ(NormalizeFolderPath("Messages\\", false, false), "Messages");
  EXPECT_EQ(NormalizeFolderPath("a/b", true, true), "a\\b\\");
}

TEST(StrToInt, AcceptsSigned32BitDecimalsOnly) {
  EXPECT_EQ(StrToInt("40"), 40);
  EXPECT_EQ(StrToInt("-5"), -5);
  EXPECT_EQ(StrToInt("2147483647"), 2147483647);
  EXPECT_EQ(StrToInt("+5"), 5);
  EXPECT_EQ(StrToInt("  7"), 7);
  for (const char* bad :
       {"", "-", "1-2", "abc", "2147483648", "12 ", "0x10", "+-5", "-+5", "++5", "--5", "+"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << "accepted '" << bad << "'";
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.what(), "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
}

}  // namespace
}  // namespace brennick

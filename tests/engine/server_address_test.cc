#include "engine/server_address.h"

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

TEST(ExtractField, TakesTrimmedFieldsWithOrWithoutTheRest) {
  EXPECT_EQ(ExtractField("a; b ;c", 1, ';', false, false), "b");
  EXPECT_EQ(ExtractField("a; b ;c", 1, ';', true, false), "b;c");
  EXPECT_EQ(ExtractField("a; b ;c", 3, ';', false, false), "");
  EXPECT_EQ(ExtractField("a; b ;c", -1, ';', false, false), "");
  EXPECT_EQ(ExtractField(" a ;b", 0, ';', false, true), " a ");
  EXPECT_EQ(ExtractFieldCollapsed("10.0.0.53   x;y", 0, ';', false, false), "10.0.0.53 x");
}

TEST(DnsServerFromList, TakesTheFirstEntryOnly) {
  EXPECT_EQ(DnsServerFromList(""), std::nullopt);
  const auto two = DnsServerFromList("10.0.0.53;10.0.0.54");
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Address, "10.0.0.53");
  EXPECT_EQ(two->Port, 53);
  const auto with_port = DnsServerFromList(" 127.0.0.1:5353 ; 10.0.0.54");
  ASSERT_TRUE(with_port);
  EXPECT_EQ(with_port->Address, "127.0.0.1");
  EXPECT_EQ(with_port->Port, 5353);
  const auto named = DnsServerFromList("ns.example");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->HostName, "ns.example");
  EXPECT_EQ(named->Address, "");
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

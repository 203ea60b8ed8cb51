#include "net/source_addresses.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

std::vector<std::string> Texts(const std::vector<SourceAddress>& addresses) {
  std::vector<std::string> texts;
  texts.reserve(addresses.size());
  for (const SourceAddress& address : addresses) texts.push_back(SourceAddressText(address));
  return texts;
}

struct ListCase {
  const char* text;
  std::vector<std::string> addresses;  // empty: refused with `problem`
  const char* problem;
};

TEST(SourceAddresses, ListsAndRangesAreReadInOrderOrRefusedSayingWhy) {
  const std::string most = "--source gives more than 65536 addresses";
  const ListCase cases[] = {
      {"127.0.0.1", {"127.0.0.1"}, ""},
      {"127.0.0.1-127.0.0.4", {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"}, ""},
      // A range carries over a byte; the same address at both ends is one.
      {"10.0.0.255-10.0.1.1", {"10.0.0.255", "10.0.1.0", "10.0.1.1"}, ""},
      {" 10.0.0.7 - 10.0.0.7 ", {"10.0.0.7"}, ""},
      {"127.0.0.2;127.0.0.1;;", {"127.0.0.2", "127.0.0.1"}, ""},
      {"::1", {"::1"}, ""},
      {"[fd00::ff]-[fd00::101];127.0.0.9", {"fd00::ff", "fd00::100", "fd00::101", "127.0.0.9"}, ""},
      {"fd00::ffff:ffff-fd00::1:0:0", {"fd00::ffff:ffff", "fd00::1:0:0"}, ""},
      {"", {}, "--source needs an address"},
      {" ; ", {}, "--source needs an address"},
      {"localhost", {}, "--source: 'localhost' is no IPv4 or IPv6 address"},
      {"127.0.0.1-127.0.0", {}, "--source: '127.0.0' is no IPv4 or IPv6 address"},
      {"127.0.0.1-", {}, "--source: '' is no IPv4 or IPv6 address"},
      {"127.0.0.4-127.0.0.1", {}, "--source: the range '127.0.0.4-127.0.0.1' goes down"},
      {"127.0.0.1-::1",
       {},
       "--source: the range '127.0.0.1-::1' goes from one family to the other"},
      {"10.0.0.0-10.1.0.0", {}, most.c_str()},
      {"10.0.0.0-10.0.255.255;10.1.0.0", {}, most.c_str()},
  };
  for (const ListCase& c : cases) {
    std::vector<SourceAddress> addresses;
    const auto problem = ParseSourceAddresses(c.text, addresses);
    if (c.addresses.empty()) {
      EXPECT_EQ(problem.value_or("accepted"), c.problem) << c.text;
    } else {
      EXPECT_FALSE(problem) << c.text << ": " << problem.value_or("");
      EXPECT_EQ(Texts(addresses), c.addresses) << c.text;
    }
  }
}

TEST(SourceAddresses, EachFamilyIsTakenInTurnApart) {
  std::vector<SourceAddress> addresses;
  ASSERT_FALSE(ParseSourceAddresses("127.0.0.1;::1;127.0.0.2", addresses));
  SourcePool pool(addresses);
  std::vector<std::string> v4(5);
  for (std::string& text : v4) text = SourceAddressText(*pool.Next(false));
  EXPECT_EQ(v4, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.1", "127.0.0.2",
                                          "127.0.0.1"}));
  EXPECT_EQ(SourceAddressText(*pool.Next(true)), "::1");
  EXPECT_EQ(pool.Count(true), 1u);

  std::vector<SourceAddress> ipv4_only;
  ASSERT_FALSE(ParseSourceAddresses("127.0.0.3", ipv4_only));
  SourcePool only_v4(ipv4_only);
  EXPECT_EQ(only_v4.Next(true), nullptr);
}

}  // namespace
}  // namespace brennick

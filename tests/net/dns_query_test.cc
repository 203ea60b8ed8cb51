#include "net/dns_query.h"

#include <gtest/gtest.h>

#include "net/ipv6_route.h"
#include "tests/support/scripted_dns_server.h"

namespace brennick {
namespace {

using testing::DnsHeader;
using testing::DnsName;
using testing::DnsQuestion;
using testing::DnsRecord;
using testing::Ipv6Rdata;
using testing::QueryIdOf;
using testing::QuestionOf;
using testing::ScriptedDnsServer;

constexpr std::uint16_t kResponse = 0x8180;  // response, recursion desired and available

TEST(IPv6ToText, WritesEveryGroupWithTwoOrFourDigits) {
  const std::pair<std::string, std::string> table[] = {
      {"2001:db8::1", "2001:0db8:00:00:00:00:00:01"},
      {"::", "00:00:00:00:00:00:00:00"},
      {"fe80::abc:1234", "fe80:00:00:00:00:00:0abc:1234"},
      {"ffff:fff:ff:f::", "ffff:0fff:ff:0f:00:00:00:00"},
  };
  for (const auto& [literal, text] : table) {
    Ipv6Bytes bytes{};
    const std::string raw = Ipv6Rdata(literal);
    std::copy(raw.begin(), raw.end(), bytes.begin());
    EXPECT_EQ(IPv6ToText(bytes), text) << literal;
  }
}

TEST(DnsQuery, EncodesTheQuestion) {
  const std::pair<std::string, std::string> table[] = {
      {"mail.example.test", std::string("\4mail\7example\4test\0\0\x1c\0\1", 23)},
      {"host.", std::string("\4host\0\0\x1c\0\1", 10)},  // a trailing dot adds no label
      {"", std::string("\0\0\x1c\0\1", 5)},
  };
  for (const auto& [name, question] : table) {
    TDnsQuery query;
    const std::uint16_t first_id = query.QueryId;
    const std::int32_t length = query.BuildQuery(name, kDnsTypeAaaa);
    ASSERT_EQ(length, static_cast<std::int32_t>(12 + question.size())) << name;
    const std::string sent(reinterpret_cast<const char*>(query.QueryBuffer.data()),
                           static_cast<std::size_t>(length));
    EXPECT_EQ(QueryIdOf(sent), static_cast<std::uint16_t>(first_id + 1)) << name;
    EXPECT_EQ(sent.substr(2, 10), std::string("\1\0\0\1\0\0\0\0\0\0", 10)) << name;
    EXPECT_EQ(sent.substr(12), question) << name;
  }
}

TEST(DnsQuery, AnswersOutOfRangeAreZero) {
  TDnsQuery query;
  Ipv6Bytes dest{};
  dest.fill(7);
  query.GetIpv6Answer(-1, dest);
  EXPECT_EQ(dest, Ipv6Bytes{});
  dest.fill(7);
  query.GetIpv6Answer(query.Ipv6Count, dest);
  EXPECT_EQ(dest, Ipv6Bytes{});
}

const std::string kName = "mail.brennick.test";

// What the IPv6 route's look-up of kName gives: the address, "no AAAA
// record" for an answer that holds only records of other types, or empty.
std::string ResolveIPv6(const std::string& name, const DnsServer& server, std::int32_t timeout_ms) {
  const DnsAsk ask{timeout_ms, 1, SteadyTime().Now() + std::chrono::milliseconds(timeout_ms)};
  const LookupAnswer answer = brennick::ResolveIPv6(name, {server}, ask);
  return answer.status == LookupStatus::kNoSuchName ? "no AAAA record" : answer.address;
}

// A reply to `query` with these answer records.
std::string ReplyBytes(const std::string& query, const std::vector<std::string>& answers,
                       std::uint16_t flags = kResponse) {
  std::string reply =
      DnsHeader(QueryIdOf(query), flags, 1, static_cast<std::uint16_t>(answers.size())) +
      QuestionOf(query);
  for (const std::string& answer : answers) reply += answer;
  return reply;
}

std::vector<std::string> Reply(const std::string& query, const std::vector<std::string>& answers,
                               std::uint16_t flags = kResponse) {
  return {ReplyBytes(query, answers, flags)};
}

struct ReplyCase {
  const char* name;
  ScriptedDnsServer::Reply reply;
  std::string resolved;  // what ResolveIPv6 gives
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class DnsReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(DnsReplyTest, Resolves) {
  ScriptedDnsServer server(GetParam().reply);
  const DnsServer entry{"127.0.0.1", "", server.Port()};
  EXPECT_EQ(ResolveIPv6(kName, entry, 300), GetParam().resolved);
  ASSERT_EQ(server.Queries().size(), 1u);
  EXPECT_EQ(QuestionOf(server.Queries()[0]), DnsQuestion(DnsName(kName), kDnsTypeAaaa));
}

const std::string kPointerToQuestion = std::string("\xc0\x0c", 2);

INSTANTIATE_TEST_SUITE_P(
    Scripted, DnsReplyTest,
    ::testing::Values(
        ReplyCase{"Aaaa",
                  [](const std::string& q) {
                    return Reply(q,
                                 {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  "00:00:00:00:00:00:00:01"},
        ReplyCase{"CnameThenAaaa",
                  [](const std::string& q) {
                    return Reply(
                        q,
                        {DnsRecord(kPointerToQuestion, kDnsTypeCname, DnsName("real.test")),
                         DnsRecord(DnsName("real.test"), kDnsTypeAaaa, Ipv6Rdata("2001:db8::7"))});
                  },
                  "2001:0db8:00:00:00:00:00:07"},
        ReplyCase{"NameError", [](const std::string& q) { return Reply(q, {}, kResponse | 3); },
                  ""},
        ReplyCase{"CnameOnly",
                  [](const std::string& q) {
                    return Reply(q,
                                 {DnsRecord(kPointerToQuestion, kDnsTypeCname, DnsName("x.test"))});
                  },
                  "no AAAA record"},
        ReplyCase{"WrongId",
                  [](const std::string& q) {
                    std::string reply = ReplyBytes(
                        q, {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                    reply[1] = static_cast<char>(reply[1] ^ 1);
                    return std::vector<std::string>{reply};
                  },
                  ""},
        ReplyCase{"AnotherQuestion",
                  [](const std::string& q) {
                    return std::vector<std::string>{
                        DnsHeader(QueryIdOf(q), kResponse, 1, 1) +
                        DnsQuestion(DnsName("other.test"), kDnsTypeAaaa) +
                        DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))};
                  },
                  ""},
        ReplyCase{"NotAResponse",
                  [](const std::string& q) {
                    return Reply(q, {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))},
                                 0x0100);
                  },
                  ""},
        ReplyCase{"ShorterThanItsCounts",
                  [](const std::string& q) {
                    return std::vector<std::string>{
                        DnsHeader(QueryIdOf(q), kResponse, 1, 2) + QuestionOf(q) +
                        DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))};
                  },
                  ""},
        ReplyCase{"RdataPastTheEnd",
                  [](const std::string& q) {
                    const std::string reply = ReplyBytes(
                        q, {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                    return std::vector<std::string>{reply.substr(0, reply.size() - 1)};
                  },
                  ""},
        ReplyCase{"AMxAndCnameThenAaaa",
                  [](const std::string& q) {
                    return Reply(
                        q, {DnsRecord(kPointerToQuestion, kDnsTypeA, std::string("\x7f\0\0\1", 4)),
                            DnsRecord(kPointerToQuestion, kDnsTypeMx,
                                      std::string("\0\1", 2) + DnsName("mx.test")),
                            DnsRecord(kPointerToQuestion, kDnsTypeCname,
                                      "\5alias" + kPointerToQuestion),
                            DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  "00:00:00:00:00:00:00:01"},
        ReplyCase{"ShortAThenAaaa",
                  [](const std::string& q) {
                    // Two bytes of address: the other two would be the next record's.
                    return Reply(
                        q, {DnsRecord(kPointerToQuestion, kDnsTypeA, std::string("\x7f\0", 2)),
                            DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"ShortAaaaThenAaaa",
                  [](const std::string& q) {
                    return Reply(q,
                                 {DnsRecord(kPointerToQuestion, kDnsTypeAaaa,
                                            Ipv6Rdata("::2").substr(0, 15)),
                                  DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"EmptyCnameThenAaaa",
                  [](const std::string& q) {
                    // The name would be read from the next record's owner.
                    return Reply(q,
                                 {DnsRecord(kPointerToQuestion, kDnsTypeCname, ""),
                                  DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"MxNameBeyondItsRdataThenAaaa",
                  [](const std::string& q) {
                    return Reply(q,
                                 {DnsRecord(kPointerToQuestion, kDnsTypeMx, std::string("\0\1", 2)),
                                  DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"PointerLoop",
                  [](const std::string& q) {
                    // An owner name that points at itself.
                    const std::size_t at = 12 + QuestionOf(q).size();
                    const std::string self = {static_cast<char>(0xC0 | at >> 8),
                                              static_cast<char>(at & 0xFF)};
                    return Reply(q, {DnsRecord(self, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"PointerBackToItsOwnLabel",
                  [](const std::string& q) {
                    // "a" then a pointer to that "a": a loop through a label.
                    const std::size_t at = 12 + QuestionOf(q).size();
                    const std::string owner = {'\1', 'a', static_cast<char>(0xC0 | at >> 8),
                                               static_cast<char>(at & 0xFF)};
                    return Reply(q, {DnsRecord(owner, kDnsTypeAaaa, Ipv6Rdata("::1"))});
                  },
                  ""},
        ReplyCase{"Silence", [](const std::string&) { return std::vector<std::string>{}; }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DnsQuery, KeepsElevenNamesAndSkipsTheRest) {
  ScriptedDnsServer server([](const std::string& q) {
    std::vector<std::string> cnames;
    cnames.reserve(14);
    for (int i = 0; i < 14; ++i) {
      cnames.push_back(DnsRecord(kPointerToQuestion, kDnsTypeCname,
                                 DnsName("alias" + std::to_string(i) + ".test")));
    }
    return Reply(q, cnames);
  });
  TDnsQuery query;
  query.TimeoutMs = 2000;
  query.Server = {"127.0.0.1", "", server.Port()};
  ASSERT_TRUE(query.QueryAAAA(kName));
  EXPECT_EQ(query.AnswerCount, 14u);
  EXPECT_EQ(query.NameCount, 11);
  EXPECT_EQ(query.Ipv6Count, 0);
  EXPECT_EQ(query.NameAnswers[10], "alias10.test");
  EXPECT_EQ(query.AnswerNames[13], kName);
  EXPECT_EQ(query.AnswerSlots,
            (std::vector<std::int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -1, -1}));
  EXPECT_EQ(ResolveIPv6(kName, query.Server, 2000), "no AAAA record");
}

TEST(DnsQuery, AForgedDatagramDoesNotEndTheLookup) {
  ScriptedDnsServer server([](const std::string& q) {
    std::string forged =
        ReplyBytes(q, {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::2"))});
    forged[0] = static_cast<char>(forged[0] ^ 0x55);
    const std::string other_question =
        DnsHeader(QueryIdOf(q), kResponse, 1, 1) + DnsQuestion(DnsName("evil.test"), kDnsTypeAaaa) +
        DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::3"));
    return std::vector<std::string>{
        forged, "short", other_question,
        ReplyBytes(q, {DnsRecord(kPointerToQuestion, kDnsTypeAaaa, Ipv6Rdata("::1"))})};
  });
  EXPECT_EQ(ResolveIPv6(kName, DnsServer{"127.0.0.1", "", server.Port()}, 2000),
            "00:00:00:00:00:00:00:01");
}

}  // namespace
}  // namespace brennick

// Brennick against a private, real Postfix on loopback: what the server
// counts must be what the run counts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/postfix_server.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::CountLines;
using testing::PostfixOptions;
using testing::PostfixServer;
using testing::TempDir;

// A minimal line client: after the greeting sends `lines` in one write and
// returns everything the server said until it closed (10 s at most a read).
std::string Converse(std::uint16_t port, const std::string& lines) {
  // None of the returns below closes the socket, so its owner has to.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The limit holds for a single read, not for the conversation. When it runs out recv returns -1,
  // which the loops below treat like a close: the text so far is returned.
  timeval limit{10, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // An empty answer fails the test that called, because each case in the table expects at least
  // one text.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return "";
  // Postfix refuses a pipelined dialogue before its greeting, so wait for it.
  std::string said;
  char buffer[4096];
  // Searches all the text so far and not just the last read, so a line end split over two reads is
  // still found.
  while (said.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) return said;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::send(fd.Get(), lines.data(), lines.size(), MSG_NOSIGNAL);
  // Ends when the server closes. Each dialogue in the table finishes with QUIT to bring that
  // about; one without it would sit here until the read limit.
  for (;;) {
    const ssize_t n = ::recv(fd.Get(), buffer, sizeof buffer, 0);
    if (n <= 0) return said;
    said.append(buffer, static_cast<std::size_t>(n));
  }
}

// Plain Base64 with padding: three bytes become 24 bits, read out as four digits of 6 bits. Empty
// input gives an empty string.
std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      // The cast keeps a byte above 127 from being sign-extended over the bits already gathered.
      // Bytes past the end count as zero, so v has 24 bits in the last group too.
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits and the rest is padding. For the single byte "M" (77), n is 1
      // and v is 0x4D0000: the digits 19 and 16 are T and Q, so the result is "TQ==".
      out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// One row of the switch tests: the server's options, what the client says to it, and which texts
// the answers must and must not contain.
struct FixtureCase {
  std::string name;
  PostfixOptions options;
  std::string dialogue;  // after the greeting; {plain} is the AUTH PLAIN response
  std::vector<std::string> expected;
  std::vector<std::string> absent;
  // GoogleTest finds this by the argument's type and prints the row's name in messages instead of
  // its raw bytes.
  friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }
};

std::string Fill(std::string text, const PostfixServer& server) {
  // AUTH PLAIN takes an authorization identity, here empty, then user and password, each after a
  // NUL. The leading NUL needs the count constructor, since a string made from the literal "\0"
  // would be empty.
  const std::string plain = Base64(std::string(1, '\0') + server.User() + '\0' + server.Password());
  const std::string key = "{plain}";
  // Searching from the start again after each replacement comes to an end because Base64 text has
  // no braces. A dialogue without the key comes back unchanged.
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key)) {
    text.replace(at, key.size(), plain);
  }
  return text;
}

class PostfixFixture : public ::testing::TestWithParam<FixtureCase> {};

// The fixture's switches do what the tests that rely on them expect.
TEST_P(PostfixFixture, OffersWhatItWasAskedFor) {
  const FixtureCase& c = GetParam();
  PostfixServer server(c.options);
  REQUIRE_POSTFIX(server);
  // The credentials come from the server object, so the placeholder is filled here and not in the
  // table, which is built before any server exists.
  const std::string said = Converse(server.Port(), Fill(c.dialogue, server));
  for (const std::string& text : c.expected) EXPECT_NE(said.find(text), std::string::npos) << said;
  for (const std::string& text : c.absent) EXPECT_EQ(said.find(text), std::string::npos) << said;
}

// Starts from the default options and lets `set` change them, so a row shows only the switch it is
// about. The parameter is a plain function pointer, so the lambdas passed in cannot capture
// anything.
PostfixOptions With(void (*set)(PostfixOptions&)) {
  PostfixOptions options;
  set(options);
  return options;
}

// Rows work in contrast: StrictEnvelopes and LaxEnvelopes send the same address without brackets
// and differ only in the switch, 501 against 250. Plain proves that STARTTLS and AUTH are absent
// unless asked for. The names become parts of test names, so they must be unique and made of
// letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Switches, PostfixFixture,
    ::testing::Values(FixtureCase{"Plain",
                                  {},
                                  "EHLO c.test\r\nQUIT\r\n",
                                  {"250-PIPELINING", "221 "},
                                  {"STARTTLS", "AUTH"}},
                      FixtureCase{"StartTls",
                                  With([](PostfixOptions& o) { o.starttls = true; }),
                                  "EHLO c.test\r\nQUIT\r\n",
                                  {"250-STARTTLS"},
                                  {}},
                      FixtureCase{"AuthPlain",
                                  With([](PostfixOptions& o) { o.auth = true; }),
                                  "EHLO c.test\r\nAUTH PLAIN {plain}\r\nQUIT\r\n",
                                  {"250-AUTH PLAIN LOGIN", "235 2.7.0 Authentication successful"},
                                  {}},
                      FixtureCase{"AuthWrongPassword",
                                  With([](PostfixOptions& o) { o.auth = true; }),
                                  "EHLO c.test\r\nAUTH PLAIN AHRlc3RlcgB3cm9uZw==\r\nQUIT\r\n",
                                  {"535 5.7.8"},
                                  {"235 "}},
                      FixtureCase{
                          "AuthRequired",
                          With([](PostfixOptions& o) { o.auth_required = true; }),
                          "HELO c.test\r\nMAIL FROM:<a@b.test>\r\nRCPT TO:<c@d.test>\r\nQUIT\r\n",
                          {"554 5.7.1"},
                          {}},
                      FixtureCase{"HeloRequired",
                                  With([](PostfixOptions& o) { o.helo_required = true; }),
                                  "MAIL FROM:<a@b.test>\r\nQUIT\r\n",
                                  {"503 5.5.1 Error: send HELO/EHLO first"},
                                  {}},
                      FixtureCase{"StrictEnvelopes",
                                  With([](PostfixOptions& o) { o.strict_rfc821_envelopes = true; }),
                                  "HELO c.test\r\nMAIL FROM:a@b.test\r\nQUIT\r\n",
                                  {"501 5.1.7"},
                                  {}},
                      FixtureCase{"LaxEnvelopes",
                                  {},
                                  "HELO c.test\r\nMAIL FROM:a@b.test\r\nQUIT\r\n",
                                  {"250 2.1.0 Ok"},
                                  {}}),
    [](const ::testing::TestParamInfo<FixtureCase>& info) { return info.param.name; });

// Only the first file has a count above zero, so `count` is the size of the whole run.
std::vector<std::string> SmtpRun(const std::string& server, const std::string& file, int count) {
  return {BRENNICK_CLI, "smtp", "--server",  server,
          "--file-a",   file,   "--count-a", std::to_string(count),
          "--count-b",  "0",    "--count-c", "0",
          "--pause",    "0",    "--threads", "4",
          "--json"};
}

// What Postfix delivered is what Brennick counted, and every plain session
// ends with a clean QUIT in Postfix's log.
TEST(Postfix, APlainRunIsDeliveredInFullAndQuitsCleanly) {
  PostfixServer server;
  REQUIRE_POSTFIX(server);
  TempDir dir;
  ChildProcess cli(SmtpRun(server.Address(), dir.Write("m.eml", testing::MessageBytes(2000)), 25),
                   dir.File("out"));
  ASSERT_EQ(cli.WaitForExit(std::chrono::seconds(60)), 0) << testing::ReadFile(dir.File("out"));
  // Matches the text of the summary without parsing it, so it relies on JSON printed with no space
  // after the colon.
  EXPECT_NE(testing::ReadFile(dir.File("out")).find("\"finished\":25"), std::string::npos);
  EXPECT_EQ(server.DeliveredMessages(), 25) << server.Log();
  const std::string log = server.SettledLog();
  // One QUIT for each message: with no option for more, each of the 25 messages has a session of
  // its own.
  EXPECT_EQ(CountLines(log, " quit=1 "), 25) << log;
  EXPECT_EQ(CountLines(log, "lost connection"), 0) << log;
}

// The TLS wrapper port takes Brennick's TLS sessions.
TEST(Postfix, ATlsRunOnTheWrapperPortIsDeliveredInFull) {
  PostfixOptions options;
  options.tls_wrapper = true;
  PostfixServer server(options);
  REQUIRE_POSTFIX(server);
  TempDir dir;
  // A tiny message will do, as this test counts deliveries and handshakes and not bytes.
  std::vector<std::string> args = SmtpRun(server.TlsAddress(), dir.Write("m.eml", "x\r\n"), 10);
  args.push_back("--tls");
  ChildProcess cli(args, dir.File("out"));
  ASSERT_EQ(cli.WaitForExit(std::chrono::seconds(60)), 0) << testing::ReadFile(dir.File("out"));
  EXPECT_EQ(server.DeliveredMessages(), 10) << server.Log();
  EXPECT_EQ(CountLines(server.SettledLog(), "TLS connection established"), 10);
}

}  // namespace
}  // namespace brennick

#include "net/resolver_files.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::TempDir;

// The configuration as one line: servers, search domains, ndots, timeout, attempts.
std::string Summary(const ResolverConfig& config) {
  std::string text;
  for (const DnsServer& server : config.servers) {
    text += server.Address + ":" + std::to_string(server.Port) + " ";
  }
  text += "|";
  for (const std::string& domain : config.search) text += " " + domain;
  return text + " | " + std::to_string(config.ndots) + " " + std::to_string(config.timeout_ms) +
         " " + std::to_string(config.attempts);
}

TEST(ReadResolverConfig, ReadsServersSearchAndOptions) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "127.0.0.1:53 | | 1 5000 2"},
      {"nameserver 10.0.0.1\nnameserver ::1\n", "10.0.0.1:53 ::1:53 | | 1 5000 2"},
      // Three servers at most; a scoped address or a name is none.
      {"nameserver fe80::1%eth0\nnameserver ns.example\nnameserver 10.0.0.1\n"
       "nameserver 10.0.0.2\nnameserver 10.0.0.3\nnameserver 10.0.0.4\n",
       "10.0.0.1:53 10.0.0.2:53 10.0.0.3:53 | | 1 5000 2"},
      {"# nameserver 10.9.9.9\n; nameserver 10.9.9.8\nnameserver 10.0.0.1 # the office\n",
       "10.0.0.1:53 | | 1 5000 2"},
      // The last of "domain" and "search" wins; six domains at most.
      {"search a.test b.test.\ndomain c.test\n", "127.0.0.1:53 | c.test | 1 5000 2"},
      {"domain c.test\nsearch a b c d e f g\n", "127.0.0.1:53 | a b c d e f | 1 5000 2"},
      {"options ndots:5 timeout:2 attempts:3 rotate\n", "127.0.0.1:53 | | 5 2000 3"},
      // Out of range: held to the C library's limits; not a number: ignored.
      {"options ndots:99 timeout:0 attempts:99999999999999999999\n", "127.0.0.1:53 | | 15 1000 5"},
      {"options ndots:x timeout:1s attempts:\n", "127.0.0.1:53 | | 1 5000 2"},
      {"nameserver 10.0.0.1\n" + std::string(2000, 'x') + "\nnameserver 10.0.0.2",
       "10.0.0.1:53 10.0.0.2:53 | | 1 5000 2"},
      {"nameserver\t10.0.0.1\r\n", "10.0.0.1:53 | | 1 5000 2"},
  };
  for (const auto& [text, summary] : cases) {
    TempDir dir;
    EXPECT_EQ(Summary(ReadResolverConfig(dir.Write("resolv.conf", text))), summary) << text;
  }
  // The file has no word for a port: the servers are asked on the one given.
  TempDir dir;
  const ResolverConfig on_port =
      ReadResolverConfig(dir.Write("resolv.conf", "nameserver 10.0.0.1\n"), 5353);
  EXPECT_EQ(Summary(on_port), "10.0.0.1:5353 | | 1 5000 2");
}

TEST(HostsFileAddress, FindsTheFirstEntryOfTheFamily) {
  const std::string hosts =
      "# 10.0.0.9 web\n"
      "10.0.0.1 web.example web # the web server\n"
      "::1 web v6only\n"
      "10.0.0.2 WEB other\n"
      "not-an-address later\n"
      "10.0.0.3 " +
      std::string(2000, 'a') +
      " long\n"
      "10.0.0.4 last";
  struct Case {
    std::string name;
    int family;
    std::string address;  // empty: none
  };
  const Case cases[] = {
      {"web", AF_INET, "10.0.0.1"}, {"WEB.example.", AF_INET, "10.0.0.1"}, {"web", AF_INET6, "::1"},
      {"v6only", AF_INET, ""},      {"other", AF_INET, "10.0.0.2"},        {"later", AF_INET, ""},
      {"long", AF_INET, ""},        {"last", AF_INET, "10.0.0.4"},         {"", AF_INET, ""},
      {"the", AF_INET, ""},
  };
  TempDir dir;
  const std::string path = dir.Write("hosts", hosts);
  for (const Case& c : cases) {
    EXPECT_EQ(HostsFileAddress(path, c.name, c.family).value_or(""), c.address) << c.name;
  }
}

// A FIFO or a device where a file belongs is not read: the look-up neither
// waits for a writer nor reads without end.
TEST(ResolverFiles, WhatIsNoRegularFileIsNotRead) {
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), dir.Path(), dir.File("none")}) {
    EXPECT_EQ(HostsFileAddress(path, "localhost", AF_INET), std::nullopt) << path;
    EXPECT_EQ(Summary(ReadResolverConfig(path)), "127.0.0.1:53 | | 1 5000 2") << path;
  }
}

}  // namespace
}  // namespace brennick

// The TLS controls of both commands against servers with certificates of a
// test authority: what is verified, what is refused and why, what is sent.
#include <openssl/ssl.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_report.h"
#include "net/transport.h"
#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"
#include "front/error_text.h"

namespace brennick {
namespace {

using testing::Certificate;
using testing::ChildProcess;
using testing::Nginx;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

constexpr int kItems = 2;

enum class Server {
  kNginx,     // http over TLS
  kSmtps,     // the scripted SMTP server, TLS from the first byte
  kStartTls,  // the scripted SMTP server, STARTTLS after EHLO
};

struct TlsCase {
  std::string name;
  Server server;
  std::string host;                  // localhost or 127.0.0.1
  bool authority_signed;             // else the server's certificate is self-signed
  int server_max_version;            // 0: any
  std::vector<std::string> options;  // "CA" stands for the authority's file
  std::string refused;               // empty: every item finishes; "-": the handshake fails
  std::string server_name;           // what a scripted server is told; empty: nothing
};

void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }

// The test authority and a server certificate it signed, made once.
struct Authority {
  TempDir dir;
  Certificate authority{dir};
  Certificate server{dir, authority};
};

const Authority& TestAuthority() {
  static const Authority made;
  return made;
}

class TlsControls : public ::testing::TestWithParam<TlsCase> {};

std::vector<std::string> Command(const TlsCase& c, std::uint16_t port, const TempDir& dir) {
  const std::string target = c.host + ":" + std::to_string(port);
  std::vector<std::string> args = {BRENNICK_CLI, "--threads", "1",         "--pause",
                                   "0",          "--json",    "--timeout", "5000"};
  if (c.server == Server::kNginx) {
    args.insert(args.begin() + 1, {"http", "--host", target, "--uri", "/index.html", "--count",
                                   std::to_string(kItems), "--tls"});
  } else {
    args.insert(args.begin() + 1,
                {"smtp", "--server", target, "--file-a", dir.Write("m.eml", "x\r\n"), "--count-a",
                 std::to_string(kItems), "--count-b", "0", "--count-c", "0",
                 c.server == Server::kSmtps ? "--tls" : "--starttls"});
    if (c.server == Server::kStartTls) args.push_back("--ehlo");
  }
  return args;
}

TEST_P(TlsControls, VerifyOnlyWhenAskedAndSayWhyACertificateIsRefused) {
  const TlsCase& c = GetParam();
  const Authority& ca = TestAuthority();
  ASSERT_TRUE(ca.server.made);
  TempDir dir;
  const Certificate self_signed(dir);
  ASSERT_TRUE(self_signed.made);
  const Certificate& presented = c.authority_signed ? ca.server : self_signed;

  std::mutex lock;
  std::vector<std::string> names;  // the server names the scripted server was told
  std::unique_ptr<Nginx> nginx;
  std::unique_ptr<ScriptedServer> scripted;
  std::uint16_t port = 0;
  if (c.server == Server::kNginx) {
    std::filesystem::create_directories(dir.File("www"));
    dir.Write("www/index.html", "hello\n");
    nginx = std::make_unique<Nginx>(dir.File("www"), false, &presented);
    BRENNICK_REQUIRE_PEER(nginx->Started(), "nginx");
    port = nginx->TlsPort();
  } else {
    SmtpReplies replies;
    replies.quit = "221 bye\r\n";
    if (c.server == Server::kStartTls) {
      replies.cert = presented.cert;
      replies.key = presented.key;
    }
    const bool wrapped = c.server == Server::kSmtps;
    scripted = std::make_unique<ScriptedServer>([&, replies, wrapped](Peer& peer) {
      if (wrapped && !peer.StartTls(presented.cert, presented.key, c.server_max_version)) return;
      SmtpDialogue(peer, replies);
      std::lock_guard hold(lock);
      names.push_back(peer.ServerName());
    });
    port = scripted->Port();
  }

  std::vector<std::string> args = Command(c, port, dir);
  for (const std::string& option : c.options) {
    args.push_back(option == "CA" ? ca.authority.cert : option);
  }
  ChildProcess cli(args, dir.File("out"));
  const auto exit_code = cli.WaitForExit(std::chrono::seconds(60));
  const std::string output = testing::ReadFile(dir.File("out"));
  ASSERT_TRUE(exit_code.has_value()) << output;
  const auto summary = nlohmann::json::parse(output.substr(output.find('{')), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << output;

  if (c.refused.empty()) {
    EXPECT_EQ(summary.at("finished"), kItems) << output;
    EXPECT_TRUE(summary.at("errors").empty()) << output;
  } else {
    // A failed handshake fails its item; its client goes on with the next.
    EXPECT_EQ(summary.at("finished"), kItems) << output;
    EXPECT_EQ(summary.at("succeeded"), 0) << output;
    ASSERT_EQ(summary.at("errors").size(), 1U) << output;
    const auto& error = summary.at("errors").at(0);
    EXPECT_EQ(error.at("kind"), "TLS failed") << output;
    EXPECT_GE(error.at("count"), 1) << output;
    EXPECT_EQ(error.value("reason", "-"), c.refused) << output;
  }
  if (scripted != nullptr && c.refused.empty()) {
    ASSERT_TRUE(scripted->WaitForConnections(kItems));
    std::lock_guard hold(lock);
    EXPECT_EQ(names, std::vector<std::string>(kItems, c.server_name));
  }
}

TEST(TlsRefusal, TheSummaryNamesTheLibrarysReason) {
  const ErrorKey refused{OutcomeKind::kTlsFailed, Phase::kTls, kTlsCertificateRefused + 18};
  EXPECT_EQ(ErrorText(refused, {{refused.code, "self-signed certificate"}}),
            "TLS certificate refused (self-signed certificate)");
  EXPECT_EQ(ErrorText(refused), "TLS certificate refused (18)");
  EXPECT_EQ(ErrorText(ErrorKey{OutcomeKind::kTlsFailed, Phase::kTls, 1}), "TLS handshake 1");
}

TEST(TlsRefusal, ACaFileWithoutACertificateIsRefusedBeforeAnythingStarts) {
  TempDir dir;
  ChildProcess cli({BRENNICK_CLI, "http", "--host", "127.0.0.1:1", "--tls", "--tls-verify", "--ca",
                    dir.Write("ca.pem", "not a certificate\n")},
                   dir.File("out"));
  EXPECT_EQ(cli.WaitForExit(std::chrono::seconds(30)), 2);
  EXPECT_NE(testing::ReadFile(dir.File("out")).find("the CA file holds no certificate"),
            std::string::npos);
}

const std::vector<std::string> kVerifyWithCa = {"--tls-verify", "--ca", "CA"};

INSTANTIATE_TEST_SUITE_P(
    Table, TlsControls,
    ::testing::Values(
        TlsCase{"HttpsNotVerifiedByDefault", Server::kNginx, "localhost", false, 0, {}, "", ""},
        TlsCase{"HttpsVerifiedWithTheAuthority", Server::kNginx, "localhost", true, 0,
                kVerifyWithCa, "", ""},
        TlsCase{"HttpsAnAddressIsVerifiedAsAnAddress", Server::kNginx, "127.0.0.1", true, 0,
                kVerifyWithCa, "", ""},
        TlsCase{"HttpsRefusedWithoutTheAuthority",
                Server::kNginx,
                "localhost",
                true,
                0,
                {"--tls-verify"},
                "unable to get local issuer certificate",
                ""},
        TlsCase{"HttpsAnotherNameIsRefused",
                Server::kNginx,
                "localhost",
                true,
                0,
                {"--tls-verify", "--ca", "CA", "--sni", "other.brennick.test"},
                "hostname mismatch",
                ""},
        TlsCase{"SmtpsSelfSignedIsRefused",
                Server::kSmtps,
                "localhost",
                false,
                0,
                {"--tls-verify"},
                "self-signed certificate",
                ""},
        TlsCase{"SmtpsTheHostNameIsSent", Server::kSmtps, "localhost", true, 0, kVerifyWithCa, "",
                "localhost"},
        TlsCase{"SmtpsNoNameIsSentForAnAddress", Server::kSmtps, "127.0.0.1", false, 0, {}, "", ""},
        TlsCase{"SmtpsTheGivenNameIsSentAndVerified",
                Server::kSmtps,
                "127.0.0.1",
                true,
                0,
                {"--tls-verify", "--ca", "CA", "--sni", "localhost"},
                "",
                "localhost"},
        TlsCase{"SmtpsTheGivenNameIsSentUnverified",
                Server::kSmtps,
                "127.0.0.1",
                false,
                0,
                {"--sni", "mx.brennick.test"},
                "",
                "mx.brennick.test"},
        TlsCase{"SmtpsAtLeast13AgainstAServerCappedAt12Fails",
                Server::kSmtps,
                "127.0.0.1",
                false,
                TLS1_2_VERSION,
                {"--tls-min", "1.3"},
                "-",
                ""},
        TlsCase{"SmtpsAtLeast12AgainstAServerCappedAt12",
                Server::kSmtps,
                "127.0.0.1",
                false,
                TLS1_2_VERSION,
                {"--tls-min", "1.2"},
                "",
                ""},
        TlsCase{"StartTlsSelfSignedIsRefused",
                Server::kStartTls,
                "localhost",
                false,
                0,
                {"--tls-verify"},
                "self-signed certificate",
                ""},
        TlsCase{"StartTlsVerifiedWithTheAuthority", Server::kStartTls, "localhost", true, 0,
                kVerifyWithCa, "", "localhost"}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return info.param.name; });

}  // namespace
}  // namespace brennick

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/child_process.h"
#include "tests/support/cli_args.h"
#include "tests/support/scripted_dns_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::ChildProcess;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::SmtpReplies;
using testing::TempDir;

struct CliResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

class Cli {
 public:
  explicit Cli(std::vector<std::string> args) {
    args.insert(args.begin(), BRENNICK_CLI);
    process_ = std::make_unique<ChildProcess>(args, dir_.File("out"));
  }
  ChildProcess& process() { return *process_; }
  CliResult Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    CliResult result;
    result.exit_code = process_->WaitForExit(limit).value_or(-1);
    result.output = testing::ReadFile(dir_.File("out"));
    return result;
  }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
};

CliResult RunCli(std::vector<std::string> args) { return Cli(std::move(args)).Wait(); }

using testing::SmtpArgs;

TEST(Cli, BadOptionsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"smtp"}, "--server is required"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"smtp", "--server", "h", "--bogus"}, "unknown option '--bogus'"},
      // A slip of the pen gets the option meant; another tool's name, ours.
      {{"http", "--host", "h", "--thread", "5"},
       "unknown option '--thread': did you mean --threads?"},
      {{"http", "--host", "h", "--keep"}, "unknown option '--keep': did you mean --keep-alive?"},
      {{"http", "--host", "h", "-rate=5"}, "unknown option '-rate=5': did you mean --rate?"},
      {{"http", "--host", "h", "--connections", "5"},
       "unknown option '--connections': did you mean --threads?"},
      {{"smtp", "--server", "h", "--tread", "5"},
       "unknown option '--tread': did you mean --threads?"},
      {{"smtp", "--server", "h", "-x"}, "unknown option '-x'\n"},
      {{"smtp", "--server", "h", "127.0.0.1:25"},
       "unexpected argument '127.0.0.1:25': the server goes after --server"},
      {{"http", "http://h/a", "http://h/b"}, "unexpected argument 'http://h/b': one URL at most"},
      {{"smtp", "--server", "h", "--threads"}, "option --threads needs a value"},
      // An option is no value of the one before it: nothing starts.
      {{"http", "--host", "--json", "--count", "1"},
       "option --host needs a value, not the option --json"},
      {{"http", "--host", "h", "--uri=--count=3"}, "option --uri needs a value, not the option"},
      {{"smtp", "--server", "h", "--timeout="}, "option --timeout needs a value"},
      {{"smtp", "--server", "h", "--timeout=0"}, "--timeout must be a positive"},
      {{"http", "--host", "h", "--out", ""}, "--out needs the name of a file"},
      // What goes on the wire as typed holds no line break of its own.
      {{"http", "--host", "h", "--uri", "/a\r\nX-Injected: 1"}, "--uri must not hold a line break"},
      {{"smtp", "--server", "h", "--from", "<a@b>\r\nRCPT To:<x@y>"},
       "--from must not hold a line break"},
      {{"smtp", "--server", "h", "--to", "<a@b>\n"}, "--to must not hold a line break"},
      {{"smtp", "--server", "h", "--timeout", "0"}, "--timeout must be a positive"},
      {{"smtp", "--server", "h", "--threads", "abc"},
       "--threads must be a whole number, not 'abc'"},
      {{"smtp", "--server", "h", "-c", "abc"}, "--threads must be a whole number, not 'abc'"},
      {{"smtp", "--server", "h", "--count-b", ""}, "--count-b must be a whole number, not ''"},
      {{"smtp", "--server", "h", "--count-b", "3000000000"},
       "--count-b must be at most 2147483647, not '3000000000'"},
      {{"http"}, "a URL is required: brennick-cli http http://HOST[:PORT]/PATH, or --host"},
      {{"http", "--host", "h", "--server", "h"}, "unknown option '--server'"},
      {{"http", "--host", "h", "--count", "1.5"}, "--count must be a whole number, not '1.5'"},
      {{"http", "--host", "h", "-n", "1.5"}, "--count must be a whole number, not '1.5'"},
      {{"http", "--host", "h", "-d", "5"}, "--duration must be a positive whole number with ms"},
      {{"http", "--host", "h", "-m", "0", "--http2"}, "--streams must be a whole number from 1"},
      {{"http", "--host", "-k"}, "option --host needs a value, not the option -k"},
      // The URL names the server and the request: nothing else may say them again.
      {{"http", "--host", "http://127.0.0.1:8080/x"},
       "--host takes HOST[:PORT], not a URL: give the URL itself, brennick-cli http "
       "http://127.0.0.1:8080/x, or --url http://127.0.0.1:8080/x"},
      {{"http", "http://h/a", "--url", "http://h/b"}, "the URL is given twice"},
      {{"http", "http://h/a", "--host", "h"}, "--host cannot go with a URL"},
      {{"http", "--url", "http://h/a", "--uri", "/b"}, "--uri cannot go with a URL"},
      {{"http", "http://h/a", "--tls"}, "--tls cannot go with an http:// URL: write https://"},
      {{"http", "http://h/a", "--urls", "u.txt"}, "--urls cannot go with a URL that has a path"},
      {{"http", "http://h:99999/"}, "'h:99999' is not a valid server address: the port must be"},
      {{"http", "--url", "http://u:p@h/"}, "a user name and password in the URL are not sent"},
      {{"http", "[::1]:8080"}, "'[::1]:8080' is not a URL: it must begin with http://"},
      {{"http://127.0.0.1/"}, "a URL goes after the command, brennick-cli http http://127.0.0.1/"},
      {{"http", "--host", "h", "--tls", "--tls-min", "1.1"}, "--tls-min must be 1.2 or 1.3"},
      {{"http", "--host", "h", "--tls", "--ca", "ca.pem"}, "--ca needs --tls-verify"},
      {{"http", "--host", "h", "--tls-verify"},
       "--tls-verify, --tls-min, --sni and --tls-resume need --tls"},
      {{"http", "--host", "h", "--tls-resume"}, "--tls-resume need --tls"},
      {{"smtp", "--server", "h", "--tls-resume"}, "need --tls or --starttls"},
      {{"http", "--host", "h", "--tls", "--tls-resume", "--rate", "10", "--count", "10"},
       "--tls-resume cannot go with --rate"},
      {{"smtp", "--server", "h", "--sni", "n"}, "need --tls or --starttls"},
      {{"http", "--host", "h", "--tls", "--tls-verify", "--ca", "/nonexistent/ca.pem"},
       "cannot read the CA file '/nonexistent/ca.pem'"},
  };
  for (const Case& c : cases) {
    const CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    // A fault within a command is one line; an unknown command adds the usage.
    if (c.args[0] == "smtp" || c.args[0] == "http") {
      EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 1) << result.output;
    }
  }
}

// Both forms of an option with its value: "--timeout=5" and "--timeout 5".
TEST(Cli, AnOptionTakesItsValueAfterASpaceOrAnEqualsSign) {
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  for (const std::vector<std::string>& form :
       {std::vector<std::string>{"--count=3", "--timeout=5000", "--uri=/a=b"},
        std::vector<std::string>{"--count", "3", "--timeout", "5000", "--uri", "/a=b"}}) {
    std::vector<std::string> args = {"http", "--host=" + web.Address(), "--pause", "0", "--json"};
    args.insert(args.end(), form.begin(), form.end());
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find(R"("finished":3,"succeeded":3)"), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(R"("uri":"/a=b")"), std::string::npos) << result.output;
  }
}

// Standard output and error apart: the shell sends the error to a file.
struct Streams {
  int exit_code = -1;
  std::string out;
  std::string err;
};

Streams RunApart(const std::vector<std::string>& args) {
  TempDir dir;
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "e=$1; shift; exec \"$@\" 2>\"$e\"", "sh", dir.File("err"), BRENNICK_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess process(argv, dir.File("out"));
  Streams streams;
  streams.exit_code = process.WaitForExit(std::chrono::seconds(30)).value_or(-1);
  streams.out = testing::ReadFile(dir.File("out"));
  streams.err = testing::ReadFile(dir.File("err"));
  return streams;
}

TEST(Cli, HelpAndVersionGoToStandardOutputErrorsToStandardError) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> out;  // each found in standard output
    std::string err;               // found in standard error; empty: nothing there
  };
  const Case cases[] = {
      {{"--version"}, 0, {"Brennick 4.4.0\n"}, ""},
      {{"smtp", "--help"},
       0,
       {"--server TEXT", "--count-a N", "[350]", "[25k.dat]", "--folder DIR", "[60000]"},
       ""},
      {{"http", "--host", "h", "--help"},
       0,
       {"--uri TEXT", "[/index.html]", "--count N", "[300]"},
       ""},
      {{"smtp", "--server", "h", "--threads", "x"}, 2, {}, "--threads must be a whole number"},
      // Every command has its help, on standard output with exit 0.
      {{"merge", "--help"}, 0, {"usage: brennick-cli merge [--partial] FILE...", "--partial"}, ""},
      {{"report", "--help"}, 0, {"usage: brennick-cli report FILE...", "--baseline FILE"}, ""},
      {{"merge", "--bogus", "f.jsonl"}, 2, {}, "unknown option '--bogus'"},
      {{"report", "f.jsonl", "--ouput", "r.html"}, 2, {}, "did you mean --output?"},
      {{"htp", "--host", "h"}, 2, {}, "unknown command 'htp': did you mean http?"},
      {{"report", "f.jsonl", "-o"}, 2, {}, "option --output needs a value"},
  };
  for (const Case& c : cases) {
    const Streams streams = RunApart(c.args);
    EXPECT_EQ(streams.exit_code, c.exit_code) << c.args[0];
    for (const std::string& text : c.out) {
      EXPECT_NE(streams.out.find(text), std::string::npos) << text << " in " << streams.out;
    }
    if (c.err.empty()) {
      EXPECT_EQ(streams.err, "") << c.args[0];
    } else {
      EXPECT_EQ(streams.out, "") << c.args[0];
      EXPECT_NE(streams.err.find(c.err), std::string::npos) << streams.err;
    }
  }
  EXPECT_EQ(RunApart({"--version"}).out, "Brennick 4.4.0\n");
  EXPECT_EQ(RunApart({"http", "--help"}).out.find("--server"), std::string::npos);
}

// The README's example, run where it says, against a real server.
TEST(Cli, TheSampleMessagesOfTheRepositoryAreDelivered) {
  testing::SmtpSink sink;
  if (!sink.Started()) {
    if (testing::RunningInCi()) FAIL() << "smtp-sink is required in CI";
    GTEST_SKIP() << "smtp-sink is not installed";
  }
  TempDir dir;
  ChildProcess process({"/bin/sh",
                        "-c",
                        "cd \"$0\" && exec \"$@\"",
                        BRENNICK_SOURCE_DIR,
                        BRENNICK_CLI,
                        "smtp",
                        "--server",
                        sink.Address(),
                        "--file-a",
                        "Messages/1k.dat",
                        "--file-b",
                        "Messages/25k.dat",
                        "--file-c",
                        "Messages/500k.dat",
                        "--count-a",
                        "3",
                        "--count-b",
                        "2",
                        "--count-c",
                        "1",
                        "--pause",
                        "0"},
                       dir.File("out"));
  EXPECT_EQ(process.WaitForExit(std::chrono::seconds(60)), 0);
  const std::string output = testing::ReadFile(dir.File("out"));
  EXPECT_NE(output.find("State:          Done"), std::string::npos) << output;
  // The last live line already shows the final figures.
  EXPECT_NE(output.find("  6/6 items  "), std::string::npos) << output;
  EXPECT_NE(output.find("  Done\n"), std::string::npos) << output;
  EXPECT_EQ(sink.StopAndCountMessages(), 6);
}

TEST(Cli, ARunThatDoesNotSucceedSaysWhy) {
  TempDir dir;
  const std::string vanishing = dir.Write("vanishing.eml", "x");
  SmtpReplies rejecting;
  rejecting.rcpt = "554 rejected\r\n";
  // The file is there when the run starts and gone when the body is due.
  ScriptedServer remover([vanishing](Peer& peer) {
    std::remove(vanishing.c_str());
    SmtpDialogue(peer);
  });
  ScriptedServer rejecter([rejecting](Peer& peer) { SmtpDialogue(peer, rejecting); });
  struct Case {
    std::string server;
    std::string file;
    std::string why;  // after the state
  };
  // Items that reach the server and fail are finished, failed, and their
  // client goes on; connects that fail in a row stall the run.
  const Case cases[] = {
      {remover.Address(), vanishing,
       "State:          Failed\nWhy:            no item succeeded: 2 of 2 failed items ended with "
       "message file not readable (No such file or directory); cannot open message file '" +
           vanishing + "': No such file or directory\n"},
      {std::string(64, 'n') + ".example:25", dir.Write("m.eml", "x"),
       "State:          Stalled\nWhy:            1 of 1 failed items ended with name not "
       "resolved\n"},
      {rejecter.Address(), dir.Write("r.eml", "x"),
       "State:          Failed\nWhy:            no item succeeded: 2 of 2 failed items ended with "
       "RCPT 554\n"},
  };
  for (const Case& c : cases) {
    // One client at a time: a failed connect gives its item back, and with
    // more room the fill-up would start it again, so the count would vary.
    std::vector<std::string> args = SmtpArgs(c.server, c.file, 2);
    args.erase(std::find(args.begin(), args.end(), "--json"));
    args.insert(args.end(), {"--threads", "1"});
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.why), std::string::npos) << result.output;
  }
}

TEST(Cli, ADeliveredRunIsDoneAndReportsEveryKey) {
  testing::SmtpSink sink;
  if (!sink.Started()) {
    if (testing::RunningInCi()) FAIL() << "smtp-sink is required in CI";
    GTEST_SKIP() << "smtp-sink is not installed";
  }
  TempDir dir;
  std::vector<std::string> args =
      SmtpArgs(sink.Address(), dir.Write("m.eml", testing::MessageBytes(3000)), 60);
  args.insert(args.end(), {"--threads", "8", "--helo"});
  const CliResult result = RunCli(args);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  for (const char* key : {"\"state\":\"Done\"", "\"target\":60", "\"finished\":60",
                          "\"started\":60", "\"active\":0", "\"socket_failures\":0", "\"bytes\":",
                          "\"elapsed_ms\":", "\"items_per_sec\":", "\"kb_per_sec\":"}) {
    EXPECT_NE(result.output.find(key), std::string::npos) << key << " in " << result.output;
  }
  EXPECT_EQ(sink.StopAndCountMessages(), 60);
}

TEST(Cli, ARunOfRefusedItemsIsNoSuccess) {
  SmtpReplies replies;
  replies.rcpt = "554 rejected\r\n";
  ScriptedServer server([replies](Peer& peer) { SmtpDialogue(peer, replies); });
  TempDir dir;
  const CliResult result = RunCli(SmtpArgs(server.Address(), dir.Write("m.eml", "x"), 5));
  EXPECT_EQ(result.exit_code, 1) << result.output;
  for (const char* key : {"\"state\":\"Failed\"", "\"finished\":5", "\"succeeded\":0",
                          "\"failed\":5", "\"started\":5"}) {
    EXPECT_NE(result.output.find(key), std::string::npos) << key << " in " << result.output;
  }
}

// A refused message is a failed item: its session says QUIT, and its client
// goes on with the next item, so the run still ends Done.
TEST(Cli, ARefusedMessageEndsItsItemNotItsClient) {
  SmtpReplies refusing;
  refusing.rcpt = "550 no such user\r\n";
  std::atomic<int> connections{0};
  ScriptedServer server([&](Peer& peer) {
    const bool refuse = connections.fetch_add(1) % 3 == 0;
    SmtpDialogue(peer, refuse ? refusing : SmtpReplies{});
    if (refuse) peer.ReadToClose();
  });
  TempDir dir;
  std::vector<std::string> args = SmtpArgs(server.Address(), dir.Write("m.eml", "x"), 9);
  args.insert(args.end(), {"--threads", "3"});
  const CliResult result = RunCli(args);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  for (const char* key :
       {"\"state\":\"Done\"", "\"finished\":9,\"succeeded\":6,\"failed\":3", "\"started\":9"}) {
    EXPECT_NE(result.output.find(key), std::string::npos) << key << " in " << result.output;
  }
  ASSERT_TRUE(server.WaitForConnections(9));
  int refused = 0;
  for (const std::string& got : server.Transcripts()) {
    EXPECT_TRUE(got.ends_with("QUIT\r\n")) << got;
    if (got.find("DATA") == std::string::npos) refused += 1;
  }
  EXPECT_EQ(refused, 3);
}

// Responses that never come whole are no success: the run is not Done.
TEST(Cli, AnHttpRunOfCutResponsesFails) {
  struct Case {
    const char* name;
    testing::ScriptedServer::Script script;
    const char* error;  // the kind and phase of every item
  };
  const Case cases[] = {
      {"reset after the request",
       [](Peer& peer) {
         peer.ReadUntil("\r\n\r\n");
         peer.Reset();
       },
       R"("kind":"reset","phase":"header")"},
      {"body cut at 10 of 1000 bytes",
       [](Peer& peer) {
         peer.ReadUntil("\r\n\r\n");
         peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
         peer.Close();
       },
       R"("kind":"closed early","phase":"response body")"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    const CliResult result = RunCli({"http", "--host", server.Address(), "--uri", "/", "--count",
                                     "6", "--threads", "2", "--pause", "0", "--json"});
    EXPECT_EQ(result.exit_code, 1) << c.name << ": " << result.output;
    for (const std::string& key :
         {std::string(R"("state":"Failed")"),
          std::string(R"("finished":6,"succeeded":0,"failed":6)"), std::string(c.error)}) {
      EXPECT_NE(result.output.find(key), std::string::npos)
          << c.name << ": " << key << " in " << result.output;
    }
  }
}

TEST(Cli, AnHttpRunReportsItsErrorResponses) {
  // Every other connection is refused with a whole 503 of the same size as the 200.
  std::atomic<int> connections{0};
  ScriptedServer server([&connections](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send(connections.fetch_add(1) % 2 == 0
                  ? "HTTP/1.0 503 Busy\r\nContent-Length: 4\r\n\r\nbusy"
                  : "HTTP/1.0 200 Fine\r\nContent-Length: 4\r\n\r\nfine");
  });
  const CliResult result = RunCli({"http", "--host", server.Address(), "--uri", "/x", "--count",
                                   "12", "--threads", "4", "--pause", "0", "--json"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("\"state\":\"Done\""), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"finished\":12,\"succeeded\":6,\"failed\":6"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("\"http_errors\":6"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"bytes\":" + std::to_string(12 * 44)), std::string::npos)
      << result.output;

  // The tables add up: every item once under its status, and once as a
  // success or an error by kind; the whole-item latency is of the successes.
  const auto json = nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
  EXPECT_EQ(json["http_status"], (nlohmann::json{{"200", 6}, {"503", 6}}));
  EXPECT_EQ(json["errors"], (nlohmann::json::parse(R"([{"kind":"rejected","phase":"response body",
                                                        "code":503,"count":6}])")));
  const auto& item = json["latency_ms"]["item"];
  EXPECT_EQ(item["count"], 6);
  for (const char* key : {"p50", "p90", "p99", "p99_9", "max"}) EXPECT_TRUE(item[key].is_number());
  std::uint64_t in_buckets = 0;
  for (const auto& bucket : item["histogram"]["buckets"])
    in_buckets += bucket[1].get<std::uint64_t>();
  EXPECT_EQ(in_buckets, 6u);
  for (const char* phase : {"connect", "request", "header", "response body"}) {
    EXPECT_EQ(json["latency_ms"][phase]["count"], 12) << phase;
  }
}

TEST(Cli, TheTextSummaryHasTheLatencyTableAndTheErrorsByKind) {
  SmtpReplies replies;
  replies.rcpt = "550 no such user\r\n";
  ScriptedServer server([replies](Peer& peer) { SmtpDialogue(peer, replies); });
  TempDir dir;
  std::vector<std::string> args = SmtpArgs(server.Address(), dir.Write("m.eml", "x"), 4);
  args.erase(std::find(args.begin(), args.end(), "--json"));
  const CliResult result = RunCli(args);
  EXPECT_EQ(result.exit_code, 1) << result.output;
  for (const char* text :
       {"Latency (ms)", "  connect ", "  greeting ", "  MAIL ", "Errors:\n  RCPT 550 \u00d7 4\n"}) {
    EXPECT_NE(result.output.find(text), std::string::npos) << text << " in " << result.output;
  }
}

TEST(Cli, TheIPv6RouteReachesServersOverIPv6) {
  ScriptedServer v6([](Peer& peer) { SmtpDialogue(peer); }, true);
  ScriptedServer v4([](Peer& peer) { SmtpDialogue(peer); });
  testing::ScriptedDnsServer dns([](const std::string& q) {
    return std::vector<std::string>{
        testing::DnsHeader(testing::QueryIdOf(q), 0x8180, 1, 1) + testing::QuestionOf(q) +
        testing::DnsRecord(std::string("\xc0\x0c", 2), 28, testing::Ipv6Rdata("::1"))};
  });
  TempDir dir;
  const std::string file = dir.Write("m.eml", "x");
  const std::string v6_port = std::to_string(v6.Port());
  struct Case {
    const char* name;
    std::vector<std::string> route;
    ScriptedServer* server;
  };
  const Case cases[] = {
      {"literal", {"--server", "[::1]:" + v6_port}, &v6},
      {"name through DNS",
       {"--server", "mail.brennick.test:" + v6_port, "--dns-server",
        dns.Address() + ";127.0.0.1:1"},
       &v6},
      // The DNS server is asked before this host says 127.0.0.1.
      {"localhost through DNS",
       {"--server", "localhost:" + v6_port, "--dns-server", dns.Address()},
       &v6},
      {"localhost without a DNS server", {"--server", "localhost:" + v6_port}, &v6},
      {"IPv4 literal", {"--server", v4.Address()}, &v4},
  };
  std::size_t v6_sessions = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = {"smtp",        "--ipv6", "--file-a",  file,  "--count-a", "2",
                                     "--count-b",   "0",      "--count-c", "0",   "--pause",   "0",
                                     "--multi-cpu", "--json", "--timeout", "5000"};
    args.insert(args.end(), c.route.begin(), c.route.end());
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 0) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find("\"finished\":2"), std::string::npos) << c.name;
    if (c.server == &v6) v6_sessions += 2;
  }
  EXPECT_TRUE(v6.WaitForConnections(v6_sessions));
  EXPECT_TRUE(v4.WaitForConnections(2));
  // Looked up once a run, not once a connection; the first server answered.
  EXPECT_EQ(dns.Queries().size(), 2u);
}

// Ctrl+C, SIGTERM and a dropped terminal (SIGHUP) alike.
TEST(Cli, AStopSignalStopsTheRunWithItsFigures) {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    // Greets nobody: the client waits for as long as its time-out allows.
    ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
    TempDir dir;
    Cli cli({"smtp", "--server", server.Address(), "--file-a", dir.Write("m.eml", "x"), "--count-a",
             "3", "--count-b", "0", "--count-c", "0", "--multi-cpu", "--pause", "0"});
    ASSERT_TRUE(server.WaitForAccepted(3));
    cli.process().Signal(signal_number);
    const CliResult result = cli.Wait(std::chrono::seconds(30));
    EXPECT_EQ(result.exit_code, 130) << signal_number << ": " << result.output;
    EXPECT_NE(result.output.find("State:          Stopped"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Items:          0 of 3"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Socket errors:  0"), std::string::npos) << result.output;
  }
}

// Text that is not UTF-8 (a run id, a URI) is written escaped: the summary
// and every line of --out are whole JSON, and nothing ends the process.
TEST(Cli, TextThatIsNotUtf8IsWrittenEscaped) {
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  const std::string out = dir.File("run.jsonl");
  const CliResult result =
      RunCli({"http", "--host", web.Address(), "--uri", "/a\xff", "--count", "2", "--pause", "0",
              "--run-id", "\xff\xfe", "--json", "--out", out});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const auto summary =
      nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << result.output;
  EXPECT_EQ(summary.at("test").at("uri"), "/a\xef\xbf\xbd");
  std::istringstream lines(testing::ReadFile(out));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
  }
  EXPECT_GE(count, 2);
}

// A reader of standard output that goes away ends no run early: the --out
// file gets its summary, and the exit code says the result was lost.
TEST(Cli, AClosedOutputPipeKeepsTheResultFile) {
  // Each answer comes late, so the run outlasts the reader of its output.
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.ReadToClose(std::chrono::milliseconds(300));
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  const std::string out = dir.File("run.jsonl");
  // The reader is gone before the run ends, so the summary meets a closed pipe.
  const std::string script = "\"$0\" \"$@\" | true; echo \"${PIPESTATUS[0]}\" > " + dir.File("rc");
  const testing::ProgramRun ran = testing::RunProgram(
      {"/bin/bash", "-c", script, BRENNICK_CLI, "http", "--host", web.Address(), "--uri", "/",
       "--count", "3", "--pause", "0", "--threads", "1", "--json", "--out", out});
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  EXPECT_EQ(testing::ReadFile(dir.File("rc")), "4\n") << ran.output;
  EXPECT_NE(ran.output.find("standard output could not be written"), std::string::npos)
      << ran.output;
  const std::string lines = testing::ReadFile(out);
  const std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
  EXPECT_NE(last.find(R"("type":"summary")"), std::string::npos) << lines;
  EXPECT_NE(last.find(R"("finished":3)"), std::string::npos) << last;
}

TEST(Cli, InfiniteModeRestartsAlsoWhenTheRunEndsDuringTheFillUp) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  // The one item is done while the fill-up still pauses after starting it.
  Cli cli({"smtp", "--server", server.Address(), "--file-a", dir.Write("m.eml", "x"), "--count-a",
           "1", "--count-b", "0", "--count-c", "0", "--threads", "1", "--pause", "300",
           "--multi-cpu", "--infinite"});
  ASSERT_TRUE(server.WaitForConnections(3));
  cli.process().Signal(SIGINT);
  const CliResult result = cli.Wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 130) << result.output;
}

// Every round of infinite mode counts: in the summary and in the seconds
// of --out, which add up to it.
TEST(Cli, InfiniteModeCountsEveryRound) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const std::string out = dir.File("run.jsonl");
  Cli cli({"smtp", "--server", server.Address(), "--file-a", dir.Write("m.eml", "x"), "--count-a",
           "5", "--count-b", "0", "--count-c", "0", "--threads", "2", "--pause", "0", "--infinite",
           "--json", "--out", out});
  ASSERT_TRUE(server.WaitForConnections(40));
  cli.process().Signal(SIGINT);
  const CliResult result = cli.Wait(std::chrono::seconds(30));
  ASSERT_EQ(result.exit_code, 130) << result.output;
  const auto summary = nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
  const std::int64_t finished = summary.at("finished");
  EXPECT_GE(finished, 40 - 2) << result.output;  // those cut by the stop aside
  EXPECT_EQ(summary.at("succeeded"), finished);
  EXPECT_EQ(summary.at("latency_ms").at("item").at("count"), finished);
  std::int64_t in_seconds = 0;
  nlohmann::json last;
  std::istringstream lines(testing::ReadFile(out));
  for (std::string line; std::getline(lines, line);) {
    last = nlohmann::json::parse(line);
    if (last.at("type") == "second") in_seconds += last.at("finished").get<std::int64_t>();
  }
  EXPECT_EQ(in_seconds, finished);
  EXPECT_EQ(last.at("finished"), finished);
}

// An item's time ends with its last byte: the pause its client makes after
// starting the successor is none of it. Here each pause lasts until the
// slow last item ends the run.
TEST(Cli, TheItemLatencyLeavesOutThePause) {
  constexpr std::chrono::milliseconds kSlow{400};
  std::atomic<int> smtp_sessions{0};
  ScriptedServer smtp([&](Peer& peer) {
    if (smtp_sessions.fetch_add(1) == 2) peer.ReadToClose(kSlow);  // the greeting comes late
    SmtpDialogue(peer);
  });
  std::atomic<int> requests{0};
  ScriptedServer web([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    if (requests.fetch_add(1) == 2) peer.ReadToClose(kSlow);
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  const std::string pause = "10000";
  std::vector<std::string> smtp_args = SmtpArgs(smtp.Address(), dir.Write("m.eml", "x"), 3);
  *(std::find(smtp_args.begin(), smtp_args.end(), "--pause") + 1) = pause;
  const std::vector<std::string> http_args = {"http",    "--host", web.Address(), "--uri",   "/",
                                              "--count", "3",      "--json",      "--pause", pause};
  for (std::vector<std::string> args : {smtp_args, http_args}) {
    args.insert(args.end(), {"--threads", "1"});
    const CliResult result = RunCli(args);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    const auto summary =
        nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
    const auto& item = summary.at("latency_ms").at("item");
    EXPECT_EQ(item.at("count"), 3) << result.output;
    // Two quick items and the slow one: the middle one is quick.
    EXPECT_LT(item.at("p50").get<double>(), kSlow.count() / 2) << result.output;
    EXPECT_GT(item.at("max").get<double>(), kSlow.count() / 2) << result.output;
  }
}

TEST(Cli, TheFillUpEndsWithTheRunAndOnCtrlC) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  ScriptedServer silent([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(30)); });
  TempDir dir;
  const std::string file = dir.Write("m.eml", "x");
  // A pause that would outlast the test, and a thread limit a plan of one
  // item never reaches: both end as soon as the item is done.
  for (const char* option : {"--pause", "--threads"}) {
    std::vector<std::string> args = SmtpArgs(server.Address(), file, 1);
    args.insert(args.end(), {option, option == std::string("--pause") ? "2147483647" : "1000000"});
    const CliResult result = RunCli(args);
    EXPECT_EQ(result.exit_code, 0) << option << ": " << result.output;
    EXPECT_NE(result.output.find("\"finished\":1"), std::string::npos) << result.output;
  }
  // Ctrl+C ends the pause of a run that is not done.
  std::vector<std::string> args = SmtpArgs(silent.Address(), file, 2);
  args.insert(args.end(), {"--pause", "2147483647", "--threads", "2"});
  Cli cli(args);
  ASSERT_TRUE(silent.WaitForAccepted(1));
  cli.process().Signal(SIGINT);
  const CliResult result = cli.Wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 130) << result.output;
}

TEST(Cli, TextsThatCannotMeanAnythingAreRefusedBeforeAnythingStarts) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n");
  });
  TempDir dir;
  const std::string file = dir.Write("m.eml", "x");
  // The low 16 bits of these ports are the servers': the parser alone would reach them.
  const std::string wrapped = "127.0.0.1:" + std::to_string(server.Port() + 65536);
  const std::string web_wrapped = "127.0.0.1:" + std::to_string(web.Port() + 65536);
  const std::string long_host(256, 'h');
  const auto smtp = [&](std::vector<std::string> more, const std::string& target = "") {
    std::vector<std::string> args = SmtpArgs(target.empty() ? server.Address() : target, file, 1);
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const auto http = [&](std::vector<std::string> more, const std::string& target = "") {
    std::vector<std::string> args = {
        "http", "--host", target.empty() ? web.Address() : target, "--count", "1", "--pause", "0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const std::string port_rule =
      "' is not a valid server address: the port must be a number from "
      "1 to 65535";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {smtp({}, wrapped), "'" + wrapped + port_rule},
      {smtp({}, "127.0.0.1:abc"), "'127.0.0.1:abc" + port_rule},
      {smtp({}, "127.0.0.1:0"), "'127.0.0.1:0" + port_rule},
      {http({}, web_wrapped), "'" + web_wrapped + port_rule},
      {http({}, ":" + std::to_string(web.Port())),
       "':" + std::to_string(web.Port()) + "' is not a valid server address: the host is missing"},
      {smtp({}, long_host),
       "'" + long_host + "' is not a valid server address: the host is longer than 255 characters"},
      {smtp({}, "[::1]:" + std::to_string(server.Port())),
       "'[::1]:" + std::to_string(server.Port()) +
           "' is an IPv6 address: add --ipv6 to connect over IPv6"},
      {smtp({"--threads", "0"}), "--threads must be a positive number, not '0'"},
      {smtp({"--threads", "-1"}), "--threads must be a positive number, not '-1'"},
      {http({"--threads", "0"}), "--threads must be a positive number, not '0'"},
      {smtp({"--count-b", "-1"}), "--count-b must be 0 or more, not '-1'"},
      {http({"--count", "-1"}), "--count must be 0 or more, not '-1'"},
      {smtp({"--count-a", "2147483647", "--count-b", "1"}),
       "--count-a, --count-b and --count-c add up to 2147483648, more than 2147483647"},
      {smtp({"--pause", "-1"}), "--pause must be 0 or more, not '-1'"},
      {smtp({"--timeout", ""}), "--timeout must be a whole number, not ''"},
      {http({"--timeout", "-5"}), "--timeout must be a positive number of milliseconds, not '-5'"},
      {smtp({"--max-failures", "0"}), "--max-failures must be a positive number, not '0'"},
      {http({"--max-failures", "x"}), "--max-failures must be a whole number, not 'x'"},
      // In the order the start reads them: the thread count before the counts.
      {smtp({"--threads", "x", "--count-c", "-1"}), "--threads must be a whole number, not 'x'"},
  };
  for (const Case& c : cases) {
    const CliResult result = RunCli(c.args);
    EXPECT_EQ(result.exit_code, 2) << c.message;
    EXPECT_NE(result.output.find("brennick-cli: " + c.message + "\n"), std::string::npos)
        << result.output;
  }
  // The same commands with what they mean allowed: each server's first
  // connection is theirs, so none of the refused ones connected.
  EXPECT_EQ(RunCli(smtp({"--max-failures", "5"})).exit_code, 0);
  EXPECT_EQ(RunCli(http({"--max-failures", "5"})).exit_code, 0);
  ASSERT_TRUE(server.WaitForAccepted(1));
  ASSERT_TRUE(web.WaitForAccepted(1));
  EXPECT_FALSE(server.WaitForAccepted(2, std::chrono::milliseconds(0)));
  EXPECT_FALSE(web.WaitForAccepted(2, std::chrono::milliseconds(0)));
}

TEST(Cli, AResultThatCannotBeWrittenEndsWithFour) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  TempDir dir;
  const std::vector<std::string> run = SmtpArgs(server.Address(), dir.Write("m.eml", "x"), 1);
  struct Case {
    const char* redirect;  // of standard output
    std::vector<std::string> args;
    std::string message;
  };
  const std::string full = "standard output could not be written: No space left on device";
  const std::string closed = "standard output could not be written: Bad file descriptor";
  const Case cases[] = {
      {">/dev/full", run, full},
      {">&-", run, closed},
      {">/dev/full", {"--version"}, full},
      {">&-", {"smtp", "--help"}, closed},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/sh",
                                     "-c",
                                     std::string("e=$1; shift; exec \"$@\" 2>\"$e\" ") + c.redirect,
                                     "sh",
                                     dir.File("err"),
                                     BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess process(argv, "");
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(30)), 4) << c.redirect << " " << c.args[0];
    const std::string err = testing::ReadFile(dir.File("err"));
    EXPECT_NE(err.find("brennick-cli: " + c.message), std::string::npos) << err;
  }
  // The runs themselves were done: only their results were lost.
  EXPECT_TRUE(server.WaitForConnections(2));
}

// Failed connects in a row: a closed port ends the run, in bounded time,
// as stalled, with the refused connects beside the socket errors.
TEST(Cli, AClosedPortStallsAfterTheFailuresInARow) {
  testing::RefusingPort refusing;
  TempDir dir;
  const std::string file = dir.Write("m.eml", "x");
  // One item with room for its successor: the chain of refused clients
  // never ends on the thread limit, only on the failures in a row. Each
  // refused client's successor waits a back-off, 10 ms doubled each time.
  std::vector<std::string> args = SmtpArgs(refusing.Address(), file, 1);
  args.insert(args.end(), {"--threads", "2", "--max-failures", "6"});
  CliResult result = Cli(args).Wait(std::chrono::seconds(30));
  ASSERT_EQ(result.exit_code, 1) << result.output;
  const auto json = nlohmann::json::parse(result.output.substr(result.output.rfind("\n{") + 1));
  EXPECT_EQ(json["state"], "Stalled");
  EXPECT_EQ(json["socket_failures"], 0);
  EXPECT_GE(json["refused_connects"].get<int>(), 6);
  EXPECT_EQ(json["refused_connects"], json["failure_codes"]["10061"]);

  args.erase(std::find(args.begin(), args.end(), "--json"));
  result = Cli(args).Wait(std::chrono::seconds(30));
  EXPECT_EQ(result.exit_code, 1) << result.output;
  for (const char* text :
       {"  refused ", "Socket errors:  0\nRefused connects: ",
        "State:          Stalled\nWhy:            6 connects in a row failed with no item "
        "finished; "}) {
    EXPECT_NE(result.output.find(text), std::string::npos) << text << " in " << result.output;
  }
}

// The descriptors the clients need: the soft limit goes up to the hard one,
// and a run that still needs more is refused before anything connects.
TEST(Cli, TheDescriptorLimitIsRaisedOrTheRunRefused) {
  ScriptedServer server([](Peer& peer) { SmtpDialogue(peer); });
  ScriptedServer web([](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  });
  TempDir dir;
  std::vector<std::string> smtp = SmtpArgs(server.Address(), dir.Write("m.eml", "x"), 40);
  smtp.insert(smtp.end(), {"--threads", "40"});
  std::vector<std::string> smtp_by_name = smtp;
  *(std::find(smtp_by_name.begin(), smtp_by_name.end(), "--server") + 1) =
      "localhost" + server.Address().substr(server.Address().rfind(':'));
  const auto http = [&](const std::string& host) {
    return std::vector<std::string>{"http",      "--host", host,      "--count", "40",
                                    "--threads", "40",     "--pause", "0",       "--json"};
  };
  const std::string web_port = web.Address().substr(web.Address().rfind(':'));
  struct Case {
    const char* limits;
    std::vector<std::string> args;
    int exit_code;
    std::string output;
  };
  const Case cases[] = {
      // A session holds its socket, its server given by address or by name
      // (looked up before the run), and the sessions sending one message
      // file hold it once.
      {"ulimit -n 100", smtp, 2,
       "brennick-cli: 40 clients at once need 105 file descriptors (1 each, 1 for their message "
       "files and 64), but only 100 are available (ulimit -n): lower --threads or raise the "
       "limit\n"},
      {"ulimit -H -n 200; ulimit -S -n 100", smtp, 0, "\"finished\":40"},
      {"ulimit -n 105", smtp, 0, "\"socket_failures\":0"},
      {"ulimit -n 105", smtp_by_name, 0, "\"socket_failures\":0"},
      // An HTTP client holds its socket alone.
      {"ulimit -n 104", http(web.Address()), 0, "\"finished\":40"},
      {"ulimit -n 104", http("localhost" + web_port), 0, "\"finished\":40"},
      {"ulimit -n 103", http("localhost" + web_port), 2,
       "brennick-cli: 40 clients at once need 104 file descriptors (1 each and 64)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/bin/sh", "-c", std::string(c.limits) + "; exec \"$@\"", "sh",
                                     BRENNICK_CLI};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess process(argv, dir.File("out"));
    EXPECT_EQ(process.WaitForExit(std::chrono::seconds(60)), c.exit_code) << c.limits;
    const std::string output = testing::ReadFile(dir.File("out"));
    EXPECT_NE(output.find(c.output), std::string::npos) << c.limits << ": " << output;
  }
  // Only the three runs that were let through connected.
  ASSERT_TRUE(server.WaitForConnections(120));
  EXPECT_FALSE(server.WaitForAccepted(121, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace brennick

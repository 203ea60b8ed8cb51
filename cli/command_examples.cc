#include "cli/command_examples.h"

#include <array>

namespace brennick {
namespace {

struct CommandExamples {
  std::string_view command;
  std::vector<CommandExample> examples;
};

// Each line parses as typed, and fits a terminal of 80 columns at the man
// page's indent: a test holds them to both.
std::array<CommandExamples, 4> Table() {
  return {{
      {"smtp",
       {{"brennick-cli smtp --server mail.example.test:2525",
         "the sample messages, each for its default count"},
        {"brennick-cli smtp --server mx.test --starttls --auth PLAIN --user load",
         "over STARTTLS on port 587, logged in as load with the password of $BRENNICK_PASSWORD"},
        {"brennick-cli smtp --server 127.0.0.1:2525 --folder mail/ --threads 100",
         "every file of mail/ once, on 100 connections at once"}}},
      {"http",
       {{"brennick-cli http http://127.0.0.1:8080/index.html -c 50 -n 10000 -k",
         "10000 requests on 50 keep-alive connections"},
        {"brennick-cli http https://localhost:8443/ --http2 -m 10 --tls-verify",
         "HTTP/2 over TLS with 10 streams a connection, the certificate verified"},
        {"brennick-cli http http://localhost/ --rate 500 -d 30s --max-p99 50",
         "500 requests a second for 30 seconds; exit status 3 when p99 is above 50 ms"}}},
      {"merge",
       {{"brennick-cli merge shard-1.jsonl shard-2.jsonl > merged.jsonl",
         "the result files (--out) of two shards of one run, as one"}}},
      {"report",
       {{"brennick-cli report run.jsonl --baseline before.jsonl -o report.html",
         "one page of run.jsonl, before.jsonl drawn beside it"}}},
  }};
}

}  // namespace

std::vector<CommandExample> ExamplesOf(std::string_view command) {
  for (CommandExamples& entry : Table()) {
    if (entry.command == command) return std::move(entry.examples);
  }
  return {};
}

std::string ExampleLines(std::string_view command) {
  std::string text = "examples:\n";
  for (const CommandExample& example : ExamplesOf(command)) {
    text.append("  ").append(example.command_line).append("\n      ");
    text.append(example.what).append("\n");
  }
  return text + "\n";
}

}  // namespace brennick

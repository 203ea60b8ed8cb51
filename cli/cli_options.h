#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/request_files.h"
#include "cli/shard.h"
#include "cli/thresholds.h"
#include "http/http_request.h"
#include "net/source_addresses.h"
#include "plan/live_values.h"
#include "plan/run_plan.h"
#include "plan/run_state.h"
#include "plan/smtp_options.h"
#include "tls/tls_session.h"

namespace brennick {

struct CliOptions {
  TestKind kind = TestKind::kSmtp;
  // What the run is: typed, every number checked. What the engine takes.
  SmtpRunPlan smtp_plan;
  HttpRunPlan http_plan;
  // What the command line adds to the window's SMTP dialogue.
  SmtpDialogueOptions smtp_dialogue;
  // How an HTTP run asks; the files are read when it starts.
  HttpRequestOptions http_request;
  RequestFiles request_files;
  // The values the dispatcher reads at every start: fixed for a command.
  FixedLiveValues live;
  std::int32_t timeout_ms = 60000;
  // Failed connects in a row, with no item finished between them, that end
  // the run as Stalled.
  std::int32_t max_failures = 1000;
  bool json = false;
  // No live line on standard error.
  bool quiet = false;
  // Event loops at most; 0: from the thread limit and the processors.
  std::int32_t loops = 0;
  bool thread_per_client = false;
  bool ipv6 = false;
  // Each client's next connection resumes its last one's TLS session.
  bool tls_resume = false;
  // Verification, minimum version and server name of every TLS session.
  TLSClientOptions tls;
  std::string dns_server_list;
  // --source: the local addresses connections leave from, in turn.
  std::vector<SourceAddress> source_addresses;
  // Limits that a run which is otherwise Done must keep, else it fails.
  ThresholdLimits thresholds;
  // --out FILE: the run second by second and its summary; CSV: seconds only.
  std::string out_path;
  bool out_csv = false;
  std::string run_id;
  Shard shard;
  // --metrics-listen ADDR:PORT, checked; empty: no metrics served.
  std::string metrics_listen;
  // How long the final figures are served once the run has ended, long
  // enough for a scrape every 15 s to take them twice.
  std::chrono::milliseconds metrics_linger{30000};
  // Items started per second whatever the earlier ones do; 0: a new item
  // starts when one ends.
  double rate = 0;
  // Zero: none. Starts end after `duration`; the rate (else the thread
  // limit) rises over `ramp`; items of the `warmup` are not in the statistics.
  std::chrono::milliseconds duration{0};
  std::chrono::milliseconds ramp{0};
  std::chrono::milliseconds warmup{0};
  // No count and no rate: the duration alone ends the run, whose target is
  // then only the most a run can count, shown nowhere.
  bool untargeted = false;
};

// `brennick-cli merge`: the result files of one run's shards.
struct MergeOptions {
  std::vector<std::string> files;
  // Merge what is there when a shard is missing, and say so.
  bool partial = false;
};

// `brennick-cli report`: result files as one page.
struct ReportOptions {
  std::vector<std::string> files;
  std::string output;
  std::optional<std::string> baseline;
  bool partial = false;
};

struct ParsedCommand {
  // None of the three: print `info` to standard output and exit 0 if there
  // is one, else print `error` and exit 2.
  std::optional<CliOptions> options;
  std::optional<MergeOptions> merge;
  std::optional<ReportOptions> report;
  std::string error;
  // The error is followed by the short usage.
  bool show_usage = true;
  std::string info;  // the help or the version
};

// Arguments after the program name, the first being the command.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

// The short usage: the two commands and where their options are listed.
std::string UsageText();

}  // namespace brennick

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/http_start.h"
#include "engine/live_values.h"
#include "engine/run_state.h"
#include "engine/smtp_start.h"

namespace brennick {

struct CliOptions {
  TestKind kind = TestKind::kSmtp;
  SmtpPage smtp;
  HttpPage http;
  // The values the dispatcher reads at every start: fixed for a command.
  FixedLiveValues live;
  std::int32_t timeout_ms = 60000;
  bool json = false;
  bool ipv6 = false;
  std::string dns_server_list;
};

struct ParsedCommand {
  std::optional<CliOptions> options;  // none: print `error` and exit 2
  std::string error;
  bool help = false;
};

// Arguments after the program name, the first being the command.
ParsedCommand ParseCommandLine(const std::vector<std::string>& args);

std::string UsageText();

}  // namespace brennick

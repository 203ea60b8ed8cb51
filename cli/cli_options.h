#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/smtp_start.h"

namespace brennick {

struct CliOptions {
  SmtpPage smtp;
  std::int32_t timeout_ms = 60000;
  bool json = false;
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

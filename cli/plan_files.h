#pragma once

#include <optional>
#include <string>

#include "smtp/smtp_start.h"

namespace brennick {

// Why the plan of an SMTP page cannot be sent, as one line, or none when it
// can: every message file with a count above 0 opens as a regular file; in
// folder mode the folder text names a folder that holds at least one file,
// each of which opens. A page with a number that is not an integer is left
// to the start operation, which reports it at its own step.
std::optional<std::string> CheckPlanFiles(const SmtpPage& page);

}  // namespace brennick

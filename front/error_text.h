#pragma once

#include <map>
#include <string>

#include "stats/run_statistics.h"

namespace brennick {

// One error as both fronts name it: "RCPT 550", "time-out (body)",
// "TLS certificate refused (hostname mismatch)". `tls_refusals`: the TLS
// library's words for a refused certificate, by error code.
std::string ErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals = {});

}  // namespace brennick

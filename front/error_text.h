#pragma once

#include <map>
#include <string>

#include "stats/run_statistics.h"

namespace brennick {

// One error as both fronts name it: "RCPT 550", "time-out (body)",
// "TLS certificate refused (hostname mismatch)". `tls_refusals`: the TLS
// library's words for a refused certificate or a failed handshake, by
// error code: "TLS handshake failed: wrong version number".
std::string ErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals = {});

}  // namespace brennick

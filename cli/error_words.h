#pragma once

#include <map>
#include <string>

#include "stats/run_statistics.h"

namespace brennick {

// A failed connect's code as the command line names it: the errno name
// beside the number the results keep, "ECONNREFUSED (10061)".
std::string ConnectCodeText(int code);

// One error in the command line's words: as the window names it, but a
// failed connect by its errno name, "connect ECONNREFUSED (10061)".
std::string CliErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals = {});

}  // namespace brennick

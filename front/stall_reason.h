#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "engine/run_tally.h"
#include "stats/run_statistics.h"

namespace brennick {

// Why a run ended short of its target: a line for `failures_in_a_row`
// connects failed in a row (0: none is left of its clients, or, with a
// `thread_limit` below 1, none could start) and how far it came, then one
// for each thing its clients ran into, the files that would not open first
// and the most frequent errors next. `tls_reasons`: the TLS library's
// words for its failed handshakes, by error code.
std::string StallReason(const RunTotals& totals, const StatisticsSnapshot& statistics,
                        std::int32_t failures_in_a_row, std::int32_t thread_limit = 1,
                        const std::map<int, std::string>& tls_reasons = {});

}  // namespace brennick

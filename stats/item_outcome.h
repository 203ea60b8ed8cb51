#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "plan/run_state.h"

namespace brennick {

// How an item ended.
enum class OutcomeKind : std::uint8_t {
  kFinished,
  kConnectFailed,  // the code is the WinSock number
  kDnsFailed,
  kTlsFailed,
  kFileUnreadable,  // the code is the errno of the open
  kTimedOut,
  kReset,
  kClosedEarly,  // the server closed before the item was done
  kRejected,     // the code is the reply code
  kStopped,
  kFailed,      // any other failure of a call; the code is the WinSock number
  kNotOffered,  // the server lacks an extension the run asked for (STARTTLS, an AUTH mechanism)
  kTooLong,     // a reply longer, or of more lines, than any server's: refused before it was kept
  kInternal,    // a fault of the client itself: an exception, no fiber or thread to run on
};
inline constexpr std::size_t kOutcomeKindCount = 14;
static_assert(kOutcomeKindCount == static_cast<std::size_t>(OutcomeKind::kInternal) + 1);

// Where an item was when it ended, and the phases whose times are kept.
enum class Phase : std::uint8_t {
  kConnect,
  kTls,
  kGreeting,
  kHelo,
  kEhlo,
  kStartTls,
  kAuth,
  kMail,
  kRcpt,
  kData,
  kBody,
  kEndOfData,
  kRset,
  kQuit,
  kRequest,
  kHeader,
  kResponseBody,
  // Waiting for a stream the server's concurrency limit does not allow yet:
  // the client's own time, apart from the server's.
  kQueue,
};
inline constexpr std::size_t kPhaseCount = 18;

std::string_view OutcomeKindName(OutcomeKind kind);
std::string_view PhaseName(Phase phase);

// One item, start to end: reported by its session, once.
struct ItemOutcome {
  TestKind test = TestKind::kSmtp;
  OutcomeKind kind = OutcomeKind::kFinished;
  Phase phase = Phase::kConnect;
  int code = 0;
  // The status line of the HTTP response read, whether or not the rest
  // came; -1 when none was.
  int http_status = -1;
  std::int64_t bytes = 0;
  // Microseconds spent in each phase; negative for a phase not reached.
  std::array<std::int64_t, kPhaseCount> phase_us = Unreached();
  std::int64_t total_us = 0;
  // The run that started the item; outcomes of earlier runs are not kept.
  std::uint64_t generation = 0;
  // What the server said, for an error that quotes it: cut and escaped.
  std::string detail;

  static constexpr std::array<std::int64_t, kPhaseCount> Unreached() {
    std::array<std::int64_t, kPhaseCount> times{};
    times.fill(-1);
    return times;
  }
};

}  // namespace brennick

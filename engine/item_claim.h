#pragma once

#include <cstdint>
#include <string>

namespace brennick {

// What one call of the dispatcher came to.
enum class StartResult { kStarted, kAtLimit, kNothingLeft, kStopping };

// Where a client's item stands in the plan of the run that started it.
struct PlanSlot {
  std::int32_t position = -1;
  std::uint64_t generation = 0;
  // Claimed beside its connection's first item (HTTP/2 streams): in flight,
  // but holding no place under the thread limit, which counts connections.
  bool alongside = false;
};

// The next item of a client that keeps its connection for it.
struct ContinuedItem {
  std::string Item;
  PlanSlot Slot;
  bool InStatistics = true;
};

// A finished item, as the counters take it.
struct FinishedItem {
  std::int64_t received_bytes = 0;
  // A whole HTTP response of status 400 or above.
  bool http_error = false;
  // Anything but a success: no whole response, or the server's refusal.
  bool failed = false;
  // The server never processed it, however often asked: no progress, as
  // a failed connect, so the failures in a row go on.
  bool unserved = false;
};

}  // namespace brennick

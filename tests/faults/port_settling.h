#pragma once

#include <chrono>
#include <cstdint>

namespace brennick::testing {

// Waits, at most `limit`, until no connection to `port` can still bring its
// server a request or a message: the clients' ends are closed (or wait
// only for the server's FIN) and the server's ends hold no unread or
// unsent bytes. False when `limit` ran out first.
bool WaitUntilPortSettles(std::uint16_t port, std::chrono::milliseconds limit);

}  // namespace brennick::testing

#pragma once

namespace brennick {

// Readies the calling thread to run clients: SIGPIPE blocked, since the TLS
// library writes with plain write() and a reset peer must not end the
// process; the priority one step above normal where that is allowed.
void PrepareClientThread();

}  // namespace brennick

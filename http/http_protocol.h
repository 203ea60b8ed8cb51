#pragma once

#include "engine/protocol.h"

namespace brennick {

// HTTP/1.x and HTTP/2 as the dispatcher knows them: both carry the HTTP
// page's items on ports 80 and 443, the client asking first; a run's
// options choose HTTP/2 or not.
Protocol Http1Protocol();
Protocol Http2Protocol();

}  // namespace brennick

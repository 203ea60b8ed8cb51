#pragma once

#include "engine/protocol.h"

namespace brennick {

// SMTP as the dispatcher knows it: ports 25 and 465, the server's greeting
// first, TSMTPClientThread for each item.
Protocol SmtpProtocol();

}  // namespace brennick

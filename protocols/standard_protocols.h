#pragma once

#include "engine/protocol.h"

namespace brennick {

// Every protocol this program speaks, for the fronts to hand their engine.
ProtocolTable StandardProtocols();

}  // namespace brennick

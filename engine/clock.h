#pragma once

// The clock is the sockets' as much as the engine's: it lives with them.
#include "net/clock.h"

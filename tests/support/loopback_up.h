#pragma once

namespace brennick::testing {

// Brings up `lo` in the calling thread's network namespace, which a new
// namespace starts without; false when the kernel refuses.
bool BringUpLoopback();

}  // namespace brennick::testing

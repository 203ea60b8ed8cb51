#pragma once

#include <optional>
#include <string>

#include "net/unique_fd.h"

namespace brennick {

// Opens `path` for reading when it is a regular file; else the reason, as
// strerror words. Non-blocking, so that a FIFO is refused instead of
// waiting for a writer.
std::optional<std::string> OpenRegularFile(const std::string& path, UniqueFd& fd);

}  // namespace brennick

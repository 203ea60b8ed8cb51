#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/unique_fd.h"

namespace brennick {

// Opens `path` for reading when it is a regular file, with its size.
// Non-blocking, so that a FIFO is refused instead of waiting for a writer.
// Else none, with the errno in `error`: EISDIR for a directory, EINVAL for
// anything else that is no regular file.
UniqueFd OpenRegularFile(const std::string& path, int& error, std::int64_t* size = nullptr);

// The same, with the reason as strerror words.
std::optional<std::string> OpenRegularFile(const std::string& path, UniqueFd& fd);

}  // namespace brennick

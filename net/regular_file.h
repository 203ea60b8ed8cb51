#pragma once

#include <cstddef>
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

// The bytes of a regular file of at most `most` bytes; else the reason, in
// words ("larger than N bytes" for a bigger one). Never reads past `most`.
std::optional<std::string> ReadRegularFile(const std::string& path, std::size_t most,
                                           std::string& text);

// The lines of an open file in turn, each without its '\n' (a last line
// without one counts too), read in blocks: a line longer than `most` bytes
// is refused once `most` of it has been read, so no input makes it keep more.
class LineReader {
 public:
  enum class Result { kLine, kEnd, kTooLong, kFailed };

  LineReader(UniqueFd file, std::size_t most);
  Result Next(std::string& line);
  // The errno of kFailed.
  int Error() const { return error_; }

 private:
  UniqueFd file_;
  std::size_t most_;
  std::string buffer_;
  std::size_t start_ = 0;    // of the next line in buffer_
  std::size_t scanned_ = 0;  // from start_, where no '\n' is
  bool end_ = false;
  int error_ = 0;
};

}  // namespace brennick

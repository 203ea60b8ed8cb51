#pragma once

#include <cstddef>
#include <string>

namespace brennick::testing {

// A fresh folder, removed with all it holds by the destructor.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return path_; }
  // Path()/name
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` into Path()/name and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// A message of exactly `size` bytes: CR LF lines, no end-of-data mark.
std::string MessageBytes(std::size_t size, char fill = 'x');

}  // namespace brennick::testing

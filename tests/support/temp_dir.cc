#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace brennick::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "brennick-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = File(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string MessageBytes(std::size_t size, char fill) {
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    bytes += (bytes.size() % 78 == 76) ? '\r' : (bytes.size() % 78 == 77) ? '\n' : fill;
  }
  return bytes;
}

}  // namespace brennick::testing

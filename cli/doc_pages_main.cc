// Writes the man pages and the bash completion, from the option tables,
// into the folder given: a step of the build, never installed.
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/bash_completion.h"
#include "cli/man_page.h"

namespace {

bool Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (file) return true;
  std::fprintf(stderr, "brennick-doc-pages: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: brennick-doc-pages FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const bool written = Write(folder + "/brennick-cli.1", brennick::CommandLineManPage()) &&
                       Write(folder + "/brennick.1", brennick::WindowManPage()) &&
                       Write(folder + "/brennick-cli.bash", brennick::BashCompletion());
  return written ? 0 : 1;
}

#pragma once

#include <string>

namespace brennick {

// The bash completion of brennick-cli: its commands, each command's options,
// and file names where an option or the command takes a file.
std::string BashCompletion();

}  // namespace brennick

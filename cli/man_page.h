#pragma once

#include <string>

namespace brennick {

// brennick-cli(1) in roff, from the command line's option tables.
std::string CommandLineManPage();

// brennick(1): the window, which takes no options of its own.
std::string WindowManPage();

}  // namespace brennick

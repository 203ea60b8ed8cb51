#pragma once

#include <string>
#include <string_view>

namespace brennick {

// Where this program's installation keeps its sample messages: the data
// folder beside the folder it runs from, so that any prefix finds its own.
std::string InstalledDataFolder();

// The same for the prefix the build was configured with, for the pages
// written at build time.
std::string ConfiguredDataFolder();

// A message file left at its default name: that name when the current folder
// holds it, else the one of `folder` when there is one, else the name.
std::string DefaultMessageFile(std::string_view name, const std::string& folder);

}  // namespace brennick

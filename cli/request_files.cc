#include "cli/request_files.h"

#include <algorithm>

#include "cli/input_bounds.h"
#include "net/regular_file.h"

namespace brennick {

std::optional<std::string> LoadRequestFiles(const RequestFiles& files,
                                            HttpRequestOptions& request) {
  if (!files.body_path.empty()) {
    std::string body;
    if (auto problem = ReadRegularFile(files.body_path, kMostBodyBytes, body)) {
      return "cannot read --body file '" + files.body_path + "': " + *problem;
    }
    request.body = std::move(body);
  }
  if (!files.urls_path.empty()) {
    std::string text;
    if (auto problem = ReadRegularFile(files.urls_path, kMostListBytes, text)) {
      return "cannot read --urls file '" + files.urls_path + "': " + *problem;
    }
    if (std::count(text.begin(), text.end(), '\n') > static_cast<std::ptrdiff_t>(kMostListLines)) {
      return "--urls file '" + files.urls_path + "' holds more than " +
             std::to_string(kMostListLines) + " lines";
    }
    if (auto problem = ReadUrlList(text, request.urls)) {
      return "--urls file '" + files.urls_path + "': " + *problem;
    }
  }
  return std::nullopt;
}

}  // namespace brennick

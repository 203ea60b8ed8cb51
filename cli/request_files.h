#pragma once

#include <optional>
#include <string>

#include "http/http_request.h"

namespace brennick {

// The files an HTTP run's requests are made of, as named on the command line.
struct RequestFiles {
  std::string body_path;  // empty: no --body
  std::string urls_path;  // empty: no --urls
};

// Reads each named file once into `request`: the body as it stands, the
// URL list one URI a line. Why a file cannot be used, as one line, or none.
std::optional<std::string> LoadRequestFiles(const RequestFiles& files, HttpRequestOptions& request);

}  // namespace brennick

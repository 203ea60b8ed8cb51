#pragma once

#include <optional>
#include <string>
#include <vector>

namespace brennick {

// How the HTTP clients of a run ask. The defaults are the plain HTTP/1.0
// GET, byte for byte.
struct HttpRequestOptions {
  // HTTP/1.1 on a connection that carries request after request.
  bool keep_alive = false;
  // HTTP/2, its connection carrying request after request as keep-alive's does.
  bool http2 = false;
  // HTTP/2 streams a connection keeps open at once, each an item.
  int streams = 1;
  std::string method = "GET";
  // Whole "Name: value" lines, checked by HeaderLineProblem.
  std::vector<std::string> headers;
  // Sent after the header with its Content-Length; none: no body at all.
  std::optional<std::string> body;
  // Taken round-robin by the run's items; empty: the page's URI.
  std::vector<std::string> urls;

  bool HeadersOnlyReply() const { return method == "HEAD"; }
};

}  // namespace brennick

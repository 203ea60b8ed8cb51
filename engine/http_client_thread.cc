#include "engine/http_client_thread.h"

#include <array>

#include "engine/http_response.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 2048;
constexpr std::size_t kHeaderLimit = 65536;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

}  // namespace

void THTTPClientThread::RunSession() { RunSessionLoop(TestKind::kHttp, Phase::kRequest); }

// RunRequest always ends the session, so it runs once.
void THTTPClientThread::SessionStep() { RunRequest(); }

void THTTPClientThread::RunRequest() {
  const std::string request = "GET " + Item +
                              " HTTP/1.0\r\nHost: " + HostField(HostName, Address, Port, UseTLS) +
                              "\r\n\r\n";
  WriteAll(request.data(), request.size(), false);
  outcome_.Enter(Phase::kHeader);

  std::string header;
  bool header_done = false;
  bool complete = false;  // the server's end, or the whole Content-Length
  int status = -1;
  std::optional<std::int64_t> content_length;
  std::int64_t count = 0;  // every byte received, once
  std::int64_t body = 0;
  std::array<char, kReadBytes> chunk;
  bool filled = false;  // the last read filled the chunk: more is waiting

  while (!Terminated() && Connected()) {
    // A plain read waits by itself, as long as this wait would, so the wait
    // is left out while data is streaming in.
    if (!(filled && ReadWaitsByItself()) && !WaitForData(engine_.ClientTimeoutMs())) {
      CloseConnection();
      break;
    }
    const std::int32_t n = ReadSome(chunk.data(), kReadBytes);
    filled = n == kReadBytes;
    if (n <= 0) {
      // The server's end is the response's end, unless it promised more.
      complete = header_done && !content_length && LastIo().failure.status == IoStatus::kClosed;
      CloseConnection();
      continue;
    }
    count += n;
    if (header_done) {
      body += n;
    } else {
      header.append(chunk.data(), static_cast<std::size_t>(n));
      const std::size_t end = header.find(kHeaderEnd);
      if (end == std::string::npos && header.size() < kHeaderLimit) continue;
      // The header block is complete, or too long to be one: count the rest as body.
      header_done = true;
      status = StatusCode(header);
      outcome_.Enter(Phase::kResponseBody);
      if (end != std::string::npos) {
        content_length = ContentLength(std::string_view(header).substr(0, end + kHeaderEnd.size()));
        body = static_cast<std::int64_t>(header.size() - end - kHeaderEnd.size());
      }
      header.clear();
    }
    if (content_length && body >= *content_length) {
      complete = true;
      CloseConnection();
    }
  }

  AbortSession();
  // Cut short by the stop, a response is not an item done.
  if (!complete && engine_.Stopping()) return;
  if (complete) {
    outcome_.SetCode(status < 0 ? 0 : status);
    outcome_.Finish();
  }
  Completed = true;
  engine_.CountFinished(count, status < 0 || status >= 400);
  engine_.StartNextClient(TestKind::kHttp, Storage());
}

}  // namespace brennick

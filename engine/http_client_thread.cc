#include "engine/http_client_thread.h"

#include <array>

#include "engine/http_response.h"

namespace brennick {
namespace {

constexpr std::int32_t kReadBytes = 2048;
constexpr std::size_t kHeaderLimit = 65536;
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

}  // namespace

void THTTPClientThread::RunSession() { RunSessionLoop(TestKind::kHttp); }

// RunRequest always ends the session, so it runs once.
void THTTPClientThread::SessionStep() { RunRequest(); }

void THTTPClientThread::RunRequest() {
  const std::string request = "GET " + Item +
                              " HTTP/1.0\r\nHost: " + HostField(HostName, Address, Port, UseTLS) +
                              "\r\n\r\n";
  WriteAll(request.data(), request.size(), false);

  std::string header;
  bool header_done = false;
  bool successful = false;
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
      successful = SuccessfulStatus(header);
      if (end != std::string::npos) {
        content_length = ContentLength(std::string_view(header).substr(0, end + kHeaderEnd.size()));
        body = static_cast<std::int64_t>(header.size() - end - kHeaderEnd.size());
      }
      header.clear();
    }
    if (content_length && body >= *content_length) CloseConnection();
  }

  AbortSession();
  Completed = true;
  engine_.CountFinished(count, !successful);
  engine_.StartNextClient(TestKind::kHttp);
}

}  // namespace brennick

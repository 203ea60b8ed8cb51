#pragma once

#include <cstdint>

#include "engine/client_thread.h"
#include "http/http_response_reader.h"

namespace brennick {

// HTTP over one connection. By default one HTTP/1.0 request (RFC 1945),
// its response counted until the server closes, a wait runs out, or the
// body announced by Content-Length has arrived. With keep-alive, HTTP/1.1
// (RFC 9112): each response is one item, and the connection carries the
// next item as long as the server keeps it and the run has one.
class THTTPClientThread : public TClientThread {
 public:
  THTTPClientThread(SessionHost& host, const ClientArgs& args) : TClientThread(host, args) {}

 protected:
  void RunSession() override;
  void SessionStep() override;

 private:
  // One request and its response, as far as they went.
  struct Exchange {
    explicit Exchange(bool persistent, bool headers_only) : reader(persistent, headers_only) {}
    ResponseReader reader;
    std::int64_t received = 0;
    bool write_failed = false;
    // Bytes came after the response, unasked for.
    bool overrun = false;
  };

  void RunRequest(Exchange& exchange);
  void SendRequest(Exchange& exchange);
  // The response, whole by `deadline` or cut there as timed out.
  void ReadResponse(Exchange& exchange, Clock::TimePoint deadline);
  // The server ended a connection that carried an earlier item before any
  // of this item's response came: the usual race with its idle time-out.
  bool IdleClosed(const Exchange& exchange) const;
  // Counts the item; true when the connection goes on with the next one.
  bool FinishItem(const Exchange& exchange);

  // The connection carried an earlier item.
  bool reused_ = false;
};

}  // namespace brennick

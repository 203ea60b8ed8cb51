#pragma once

#include <cstdint>
#include <memory>

#include "engine/client_thread.h"
#include "http/http2_session.h"

namespace brennick {

// HTTP/2 over one connection (RFC 9113): over TLS as the server chose by
// ALPN, over plain TCP by prior knowledge. Each response is one item, and
// the connection carries the next item as long as the server keeps it and
// the run has one.
class THTTP2ClientThread : public TClientThread {
 public:
  THTTP2ClientThread(Engine& engine, const ClientArgs& args) : TClientThread(engine, args) {}

 protected:
  void RunSession() override;
  void SessionStep() override;

 private:
  // One request's stream, as far as it went.
  struct Exchange {
    std::int32_t stream = 0;
    Http2Stream response;
    std::int64_t received = 0;
    bool sent = false;
  };

  // The connection's session, once the server is known to speak HTTP/2.
  bool StartSession();
  void RunRequest(Exchange& exchange);
  // Sends all the session has to send; false when the connection failed.
  bool Flush();
  // Reads until the stream is over, the connection ends or `deadline` passes.
  void ReadResponse(Exchange& exchange, Clock::TimePoint deadline);
  // A GOAWAY sent the request back unserved.
  bool Refused(const Exchange& exchange) const;
  // Counts the item; true when the connection goes on with the next one.
  bool FinishItem(const Exchange& exchange);

  std::unique_ptr<Http2Session> session_;
};

}  // namespace brennick

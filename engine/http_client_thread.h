#pragma once

#include "engine/client_thread.h"

namespace brennick {

// One HTTP/1.0 GET over one connection (RFC 1945): the request, then the
// response counted until the server closes, a wait runs out, or the body
// announced by Content-Length has arrived.
class THTTPClientThread : public TClientThread {
 public:
  THTTPClientThread(Engine& engine, const ClientArgs& args) : TClientThread(engine, args) {}

 protected:
  void RunSession() override;
  void SessionStep() override;

 private:
  void RunRequest();
};

}  // namespace brennick

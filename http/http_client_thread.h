#pragma once

#include <cstdint>
#include <optional>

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
  THTTPClientThread(SessionHost& host, const ClientArgs& args)
      : TClientThread(host, args, TestKind::kHttp, Phase::kRequest) {}

 protected:
  void OnConnect() override {}
  void SubmitRequest() override;
  void OnRead(const char* data, std::size_t length) override;
  void OnWrite() override {}
  void Terminate() override;
  std::size_t MaxConcurrentStreams() const override { return 1; }
  Clock::TimePoint Deadline() const override { return deadline_; }
  std::int32_t ReadBytes() const override;
  bool MayMove() const override { return host_.Options().http.keep_alive; }

 private:
  // One request and its response, as far as they went.
  struct Exchange {
    Exchange(bool persistent, bool headers_only, bool checks_start)
        : reader(persistent, headers_only, checks_start) {}
    ResponseReader reader;
    std::int64_t received = 0;
    bool write_failed = false;
    // Bytes came after the response, unasked for.
    bool overrun = false;
  };

  // The server ended a connection that carried an earlier item before any
  // of this item's response came: the usual race with its idle time-out.
  bool IdleClosed() const;
  // The item goes out once more, on a new connection.
  void SendAgain();
  // Counts the item; the next one, if the connection goes on with it,
  // is sent by SubmitRequest.
  void FinishItem();

  // The current item's exchange, from its request on.
  std::optional<Exchange> exchange_;
  // A request's time-out is the whole exchange's, as load tools count it:
  // a response that trickles in ends there too.
  Clock::TimePoint deadline_ = Clock::TimePoint::max();
  // The connection carried an earlier item.
  bool reused_ = false;
};

}  // namespace brennick

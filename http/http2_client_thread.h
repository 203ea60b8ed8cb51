#pragma once

#include <cstdint>
#include <memory>

#include <vector>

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

  // An item on a stream beside the client's own, with --streams above 1.
  struct Lane {
    Lane(const Clock& clock, const ContinuedItem& next);
    void Take(const ContinuedItem& next);
    std::string item;
    PlanSlot slot;
    bool in_statistics = true;
    OutcomeRecorder outcome;
    std::int32_t stream = 0;  // 0: not asked for yet
    bool retried = false;     // a GOAWAY sent it back once
    Clock::TimePoint deadline{};
  };

  // Claims items for the streams beside the client's own, up to --streams.
  void FillLanes();
  // Asks for every lane's item that has no stream yet.
  void SubmitLanes();
  // Ends every lane whose stream is over; `connection_over`: all of them,
  // as the connection ended. Lanes past their deadline are cancelled.
  void SweepLanes(bool connection_over);
  // Counts a lane's item; true when the lane goes on with another.
  bool FinishLane(Lane& lane, const Http2Stream& response, bool connection_over);
  // How a stream's end makes its item end.
  static void Judge(OutcomeRecorder& outcome, const Http2Stream& response,
                    const Http2Session* session);
  // The connection's session, once the server is known to speak HTTP/2.
  bool StartSession();
  void RunRequest(Exchange& exchange);
  // Sends all the session has to send; false when the connection failed.
  bool Flush();
  // Reads until the exchange's stream is over (none: every lane's), the
  // connection ends or `deadline` passes.
  void ReadResponse(Exchange* exchange, Clock::TimePoint deadline);
  // Reads until the lanes' items are done, once the client's own is.
  void DrainLanes();
  // After a GOAWAY: the streams it kept finish, then a new connection
  // takes the lanes' items it did not serve. False when none could be had.
  bool Reconnect();
  // A GOAWAY sent the request back unserved.
  bool Refused(const Exchange& exchange) const;
  // Counts the item; true when the connection goes on with the next one.
  bool FinishItem(const Exchange& exchange);

  std::unique_ptr<Http2Session> session_;
  std::vector<std::unique_ptr<Lane>> lanes_;
  // Bytes the lanes' items took from reads made during the client's own item.
  std::int64_t lent_bytes_ = 0;
};

}  // namespace brennick

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/client_thread.h"
#include "http/http2_session.h"

namespace brennick {

// HTTP/2 over one connection at a time (RFC 9113): over TLS as the server
// chose by ALPN, over plain TCP by prior knowledge. The connection holds one
// place under the thread limit and carries up to --streams items at once,
// each a stream; it goes on, reconnecting where the server closed it, while
// the run has items for it. Items the server said it never processed
// (GOAWAY, REFUSED_STREAM) go out again on the next connection.
class THTTP2ClientThread : public TClientThread {
 public:
  THTTP2ClientThread(SessionHost& host, const ClientArgs& args)
      : TClientThread(host, args, TestKind::kHttp, Phase::kRequest) {}

 protected:
  void OnConnect() override;
  void SubmitRequest() override;
  void OnRead(const char* data, std::size_t length) override;
  void OnWrite() override;
  void Terminate() override { Over(); }
  std::size_t MaxConcurrentStreams() const override;
  Clock::TimePoint Deadline() const override;
  // A stream's time ran out: it is given up on alone. A wait that gave up
  // with none due gave up on the connection.
  bool OnDeadline() override { return Sweep(); }
  std::int32_t ReadBytes() const override;
  bool MayMove() const override { return true; }
  void OnFault() override;

 private:
  // One item on the connection, from its claim to its count.
  struct Stream {
    Stream(std::string item, const PlanSlot& at, bool counted, const OutcomeRecorder& phases);
    // The next item in this one's place, on the same connection, from `now`.
    void Take(const ContinuedItem& next, Clock::TimePoint now);
    std::string path;
    PlanSlot slot;
    bool in_statistics = true;
    OutcomeRecorder outcome;
    std::int32_t id = 0;  // 0: not asked for on this connection yet
    // Its response on this connection, while `id` is not 0.
    Http2Stream response;
    // Refusals that count toward its end: REFUSED_STREAM, and a GOAWAY's
    // from a connection that served nothing.
    int tries = 0;
    int refusals = 0;           // every time it was sent back unprocessed
    bool refused_here = false;  // by this connection's GOAWAY
    // How the server last refused it, for an end without another try.
    OutcomeKind refused_as = OutcomeKind::kClosedEarly;
    int refused_code = 0;
    Clock::TimePoint deadline{};
  };

  // The connection's session, once the server is known to speak HTTP/2.
  bool StartSession();
  // The connection is over: its items end, or go out on the next one; once
  // none is left, the client's place passes to the next.
  void Over();
  // Claims items beside the ones in flight, up to --streams.
  void Claim();
  // Asks for every waiting item the server's limit allows now.
  void Submit();
  // Sends all the session has to send; false when the connection failed.
  bool Flush();
  // Ends every item whose stream is over or late; each may take the next.
  // True when one was late.
  bool Sweep();
  // The connection is over: what was processed fails as it ended, the
  // rest waits for the next connection, a bounded number of times.
  void EndConnection();
  // Counts the item, ended `now`; false when it leaves the connection.
  bool EndItem(Stream& stream, const Http2Stream& response, bool connection_over,
               Clock::TimePoint now);
  // Fails the item without a response, as `kind` with `code`.
  void FailItem(Stream& stream, OutcomeKind kind, int code);
  // How a stream's end makes its item end.
  static void Judge(OutcomeRecorder& outcome, const Http2Stream& response,
                    const Http2Session* session, Clock::TimePoint now);
  // A new connection for the items left; false (they failed) when none
  // could be had.
  bool Reconnect();
  // Removes the item at `index`; the place it held passes to another.
  void Remove(std::size_t index);

  std::unique_ptr<Http2Session> session_;
  std::vector<std::unique_ptr<Stream>> streams_;
  // Submit's list of the streams waiting, kept to spare an allocation a read.
  std::vector<Stream*> waiting_;
  // Grows while connections serve nothing, so that a server refusing every
  // stream is not asked at the speed of the loop.
  std::int32_t backoff_ms_ = 0;
  // No stream starts on this connection any more (a stream it refused).
  bool draining_ = false;
  // The connection served one of its streams.
  bool served_ = false;
  // The streams hold the client's item.
  bool handed_over_ = false;
};

}  // namespace brennick

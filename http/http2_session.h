#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_request.h"

struct nghttp2_session;

namespace brennick {

// One stream's response, as far as it came.
struct Http2Stream {
  int status = -1;  // the final status; -1 before its header block
  std::int64_t body_bytes = 0;
  bool ended = false;   // the server's END_STREAM arrived
  bool closed = false;  // the stream is over, whichever way
  // The error code the stream closed with: 0 when it ended in order.
  std::uint32_t close_code = 0;
  // The server's RST_STREAM, with its code.
  std::optional<std::uint32_t> reset_by_server;
  // Closed unserved, above the last stream a GOAWAY kept.
  bool refused_by_goaway = false;
  // Its HEADERS went out.
  bool sent = false;
  // Not processed by the server's word (GOAWAY or RST_STREAM REFUSED_STREAM):
  // safe to ask again.
  bool Unprocessed() const;
};

// The server's GOAWAY.
struct Http2GoAway {
  std::int32_t last_stream_id = 0;
  std::uint32_t code = 0;
};

// The client side of one HTTP/2 connection: the library frames, compresses
// headers and keeps the flow-control windows, and this notes what each
// stream received into the state its caller keeps for it. It does no I/O:
// the caller feeds it the bytes read and sends what it has to send.
class Http2Session {
 public:
  static constexpr std::size_t kOutputGatherBytes = 64 * 1024;

  // `authority` is the :authority of every request, `scheme` http or https.
  Http2Session(const HttpRequestOptions& options, std::string scheme, std::string authority);
  Http2Session(const Http2Session&) = delete;
  Http2Session& operator=(const Http2Session&) = delete;
  ~Http2Session();

  // A request for `path` on a new stream, whose response goes into `state`
  // (reset here) until it closes or is cancelled; its id, or none when the
  // connection can take no more.
  std::optional<std::int32_t> Submit(std::string_view path, Http2Stream& state);
  // The next bytes to send, as many frames as are due up to a bound; empty
  // when there are none. Valid until the next call.
  std::string_view Output();
  // Bytes read from the server; false when they broke the protocol.
  bool Receive(const char* data, std::size_t length);
  // The connection error that ended the session, as an outcome code
  // (stats/http2_reason.h); none while it goes on or ended in order.
  std::optional<int> ConnectionError() const;
  // Neither side has more to say: the connection is over.
  bool Over() const;
  // The server's first SETTINGS arrived: its limits are known.
  bool SettingsReceived() const { return settings_received_; }
  // How many streams the server lets this side open at once.
  std::uint32_t MaxConcurrentStreams() const;
  // Gives up on a stream: RST_STREAM CANCEL; its state is no longer written.
  void Cancel(std::int32_t id);
  const std::optional<Http2GoAway>& GoAway() const { return go_away_; }
  // The server broke the protocol; the connection is over.
  bool Broken() const { return broken_; }
  // True while new streams may still start on this connection.
  bool Usable() const;

 private:
  struct Callbacks;
  // The request body's bytes, shared by every stream.
  struct Body {
    std::string_view bytes;
    std::map<std::int32_t, std::size_t> sent;
  };

  const HttpRequestOptions& options_;
  const std::string scheme_;
  const std::string authority_;
  // The extra header lines as the library takes them: lower-case names.
  std::vector<std::pair<std::string, std::string>> extra_;
  Body body_;
  std::optional<Http2GoAway> go_away_;
  // The GOAWAY this side sent: its code, and the library's reason.
  std::optional<std::uint32_t> sent_go_away_code_;
  std::string sent_go_away_reason_;
  // An HTTP/1 status line where the preface belongs: its minor version.
  std::optional<int> answered_http1_;
  bool settings_received_ = false;
  bool received_any_ = false;
  // What Output() gathered.
  std::string output_;
  // The request's fields but its :path, the same for every stream.
  std::vector<std::pair<std::string_view, std::string_view>> fields_;
  std::string content_length_;
  // The library is being freed: nothing it reports may reach a stream.
  bool ending_ = false;
  bool broken_ = false;
  nghttp2_session* session_ = nullptr;
};

}  // namespace brennick

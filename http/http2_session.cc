#include "http/http2_session.h"

#include <nghttp2/nghttp2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include "stats/http2_reason.h"

namespace brennick {
namespace {

// Windows wide enough that a large body streams without waiting for
// WINDOW_UPDATEs: a stream's 16 MiB, the connection's 1 GiB.
constexpr std::int32_t kStreamWindow = (1 << 24) - 1;
constexpr std::int32_t kConnectionWindow = (1 << 30) - 1;

// Fields that name the connection, not the message: HTTP/2 forbids them.
bool ConnectionSpecific(std::string_view name) {
  for (std::string_view field :
       {"connection", "keep-alive", "proxy-connection", "transfer-encoding", "upgrade"}) {
    if (name == field) return true;
  }
  return false;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

nghttp2_nv Field(std::string_view name, std::string_view value) {
  // The library copies neither, and only reads them.
  return nghttp2_nv{const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(name.data())),
                    const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(value.data())),
                    name.size(), value.size(), NGHTTP2_NV_FLAG_NONE};
}

}  // namespace

// The library's callbacks, as friends of the session they report to.
struct Http2Session::Callbacks {
  static Http2Session& Of(void* user_data) { return *static_cast<Http2Session*>(user_data); }
  // The state the stream's caller keeps, held by the library with the
  // stream; none for a stream given up on, or once the session is ending.
  static Http2Stream* StreamOf(nghttp2_session* session, std::int32_t id, void* user_data) {
    if (Of(user_data).ending_) return nullptr;
    return static_cast<Http2Stream*>(nghttp2_session_get_stream_user_data(session, id));
  }

  static int OnHeader(nghttp2_session* session, const nghttp2_frame* frame,
                      const std::uint8_t* name, std::size_t name_length, const std::uint8_t* value,
                      std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    const std::string_view field(reinterpret_cast<const char*>(name), name_length);
    if (field != ":status" || value_length != 3) return 0;
    Http2Stream* stream = StreamOf(session, frame->hd.stream_id, user_data);
    if (stream == nullptr) return 0;
    int status = 0;
    for (std::size_t i = 0; i < value_length; ++i) {
      if (value[i] < '0' || value[i] > '9') return 0;
      status = status * 10 + (value[i] - '0');
    }
    // An interim response (1xx) is followed by the final one.
    if (status >= 200 || stream->status < 0) stream->status = status;
    return 0;
  }

  static int OnDataChunk(nghttp2_session* session, std::uint8_t, std::int32_t stream_id,
                         const std::uint8_t*, std::size_t length, void* user_data) {
    if (Http2Stream* stream = StreamOf(session, stream_id, user_data)) {
      stream->body_bytes += static_cast<std::int64_t>(length);
    }
    return 0;
  }

  static int OnFrameSent(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    Http2Session& self = Of(user_data);
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self.sent_go_away_code_ = frame->goaway.error_code;
      self.sent_go_away_reason_.assign(reinterpret_cast<const char*>(frame->goaway.opaque_data),
                                       frame->goaway.opaque_data_len);
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (Http2Stream* stream = StreamOf(session, frame->hd.stream_id, user_data)) {
      stream->sent = true;
    }
    return 0;
  }

  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user_data) {
    Http2Session& self = Of(user_data);
    if (frame->hd.type == NGHTTP2_SETTINGS && (frame->hd.flags & NGHTTP2_FLAG_ACK) == 0) {
      self.settings_received_ = true;
      return 0;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      self.go_away_ = Http2GoAway{frame->goaway.last_stream_id, frame->goaway.error_code};
      return 0;
    }
    Http2Stream* stream = StreamOf(session, frame->hd.stream_id, user_data);
    if (stream == nullptr) return 0;
    if (frame->hd.type == NGHTTP2_RST_STREAM) {
      stream->reset_by_server = frame->rst_stream.error_code;
    } else if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
               (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
      stream->ended = true;
    }
    return 0;
  }

  static int OnStreamClose(nghttp2_session* session, std::int32_t stream_id,
                           std::uint32_t error_code, void* user_data) {
    Http2Session& self = Of(user_data);
    Http2Stream* stream = StreamOf(session, stream_id, user_data);
    if (stream == nullptr) return 0;
    stream->closed = true;
    stream->close_code = error_code;
    if (self.go_away_ && stream_id > self.go_away_->last_stream_id && !stream->reset_by_server) {
      stream->refused_by_goaway = true;
    }
    return 0;
  }

  static ssize_t ReadBody(nghttp2_session*, std::int32_t stream_id, std::uint8_t* buffer,
                          std::size_t length, std::uint32_t* flags, nghttp2_data_source*,
                          void* user_data) {
    Body& body = Of(user_data).body_;
    std::size_t& sent = body.sent[stream_id];
    const std::size_t n = std::min(length, body.bytes.size() - sent);
    std::memcpy(buffer, body.bytes.data() + sent, n);
    sent += n;
    if (sent == body.bytes.size()) {
      *flags |= NGHTTP2_DATA_FLAG_EOF;
      body.sent.erase(stream_id);
    }
    return static_cast<ssize_t>(n);
  }
};

Http2Session::Http2Session(const HttpRequestOptions& options, std::string scheme,
                           std::string authority)
    : options_(options), scheme_(std::move(scheme)), authority_(std::move(authority)) {
  for (const std::string& line : options_.headers) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = Lower(Trimmed(std::string_view(line).substr(0, colon)));
    if (ConnectionSpecific(name)) continue;
    extra_.emplace_back(std::move(name),
                        std::string(Trimmed(std::string_view(line).substr(colon + 1))));
  }
  if (options_.body) body_.bytes = *options_.body;
  std::string_view host = authority_;
  for (const auto& [name, value] : extra_) {
    if (name == "host") host = value;
  }
  fields_ = {
      {":method", options_.method}, {":scheme", scheme_}, {":authority", host}, {":path", {}}};
  for (const auto& [name, value] : extra_) {
    if (name != "host") fields_.emplace_back(name, value);
  }
  if (options_.body) {
    content_length_ = std::to_string(body_.bytes.size());
    fields_.emplace_back("content-length", content_length_);
  }

  nghttp2_session_callbacks* callbacks = nullptr;
  if (nghttp2_session_callbacks_new(&callbacks) != 0) throw std::bad_alloc();
  nghttp2_session_callbacks_set_on_header_callback(callbacks, &Callbacks::OnHeader);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &Callbacks::OnDataChunk);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &Callbacks::OnFrame);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &Callbacks::OnStreamClose);
  nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &Callbacks::OnFrameSent);
  const int made = nghttp2_session_client_new(&session_, callbacks, this);
  nghttp2_session_callbacks_del(callbacks);
  if (made != 0) throw std::bad_alloc();

  const std::array<nghttp2_settings_entry, 2> settings{{
      {NGHTTP2_SETTINGS_ENABLE_PUSH, 0},
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(kStreamWindow)},
  }};
  nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
  nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0, kConnectionWindow);
}

Http2Session::~Http2Session() {
  ending_ = true;
  nghttp2_session_del(session_);
}

std::optional<std::int32_t> Http2Session::Submit(std::string_view path, Http2Stream& state) {
  if (!Usable()) return std::nullopt;
  // The library copies the fields as it takes the request.
  constexpr std::size_t kMostFields = 32;
  std::array<nghttp2_nv, kMostFields> fields{};
  const std::size_t count = std::min(fields_.size(), kMostFields);
  for (std::size_t i = 0; i < count; ++i) {
    fields[i] = Field(fields_[i].first, i == 3 ? path : fields_[i].second);
  }
  std::vector<nghttp2_nv> more;  // only for a request of many header lines
  if (fields_.size() > kMostFields) {
    more.assign(fields.begin(), fields.end());
    for (std::size_t i = kMostFields; i < fields_.size(); ++i) {
      more.push_back(Field(fields_[i].first, fields_[i].second));
    }
  }
  nghttp2_data_provider provider{};
  provider.read_callback = &Callbacks::ReadBody;
  state = Http2Stream{};
  const std::int32_t id = nghttp2_submit_request(
      session_, nullptr, more.empty() ? fields.data() : more.data(),
      more.empty() ? count : more.size(), options_.body ? &provider : nullptr, &state);
  if (id < 0) return std::nullopt;
  return id;
}

std::string_view Http2Session::Output() {
  // The library hands out a frame at a time: a write each would send the
  // server a segment for every request.
  output_.clear();
  while (output_.size() < kOutputGatherBytes) {
    const std::uint8_t* data = nullptr;
    const ssize_t length = nghttp2_session_mem_send(session_, &data);
    if (length < 0) {
      broken_ = true;
      output_.clear();
      break;
    }
    if (length == 0) break;
    output_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  }
  return output_;
}

bool Http2Session::Receive(const char* data, std::size_t length) {
  // A server that speaks HTTP/1 answers the preface with a status line,
  // which the framing would take for a frame far too large.
  constexpr std::string_view kHttp1 = "HTTP/1.";
  if (!received_any_ && length > kHttp1.size() && std::string_view(data, kHttp1.size()) == kHttp1 &&
      (data[7] == '0' || data[7] == '1')) {
    answered_http1_ = data[7] - '0';
    broken_ = true;
    nghttp2_session_terminate_session(session_, NGHTTP2_PROTOCOL_ERROR);
    return false;
  }
  received_any_ = received_any_ || length > 0;
  const ssize_t used =
      nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), length);
  if (used < 0) broken_ = true;
  return used >= 0;
}

void Http2Session::Cancel(std::int32_t id) {
  nghttp2_session_set_stream_user_data(session_, id, nullptr);
  nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
}

std::optional<int> Http2Session::ConnectionError() const {
  if (answered_http1_) return kHttp2AnsweredHttp1 + *answered_http1_;
  if (sent_go_away_code_ && *sent_go_away_code_ != NGHTTP2_NO_ERROR) {
    const std::uint32_t code = *sent_go_away_code_;
    const std::string_view reason = sent_go_away_reason_;
    if (code == NGHTTP2_FRAME_SIZE_ERROR) return kHttp2FrameTooLarge;
    if (reason.find("PUSH_PROMISE") != std::string_view::npos) return kHttp2PushPromise;
    if (reason.starts_with("DATA") && reason.find("idle") != std::string_view::npos) {
      return kHttp2IdleStreamData;
    }
    return kHttp2ConnectionError + static_cast<int>(std::min<std::uint32_t>(code, 255));
  }
  if (broken_) return kHttp2ProtocolError;
  return std::nullopt;
}

bool Http2Session::Over() const {
  return broken_ ||
         (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0);
}

std::uint32_t Http2Session::MaxConcurrentStreams() const {
  return nghttp2_session_get_remote_settings(session_, NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS);
}

bool Http2Stream::Unprocessed() const {
  return refused_by_goaway || reset_by_server == NGHTTP2_REFUSED_STREAM;
}

bool Http2Session::Usable() const {
  return !broken_ && !go_away_ && nghttp2_session_want_read(session_) != 0 &&
         nghttp2_session_check_request_allowed(session_) != 0;
}

}  // namespace brennick

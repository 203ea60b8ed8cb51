#include "smtp/smtp_client_thread.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine/shared_files.h"
#include "plan/server_address.h"
#include "smtp/smtp_auth.h"

namespace brennick {
namespace {

constexpr std::int32_t kReplyReadBytes = 255;
constexpr std::size_t kFileBlockBytes = 65536;
// Over TLS each body write is a record of its own, so it keeps this size; on
// plain TCP a write is a whole block, which the wire cannot tell from chunks
// the cork gathers.
constexpr std::size_t kChunkBytes = 2048;
constexpr std::string_view kTerminator = "\r\n.\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRcptCommand = "RCPT To:";
constexpr std::size_t kRecipientCapacity =
    kShortStringCapacity - kRcptCommand.size() - kCrLf.size();

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The last five bytes sent, across chunks and blocks.
class Tail {
 public:
  void Add(const char* chunk, std::size_t n) {
    if (n >= bytes_.size()) {
      std::copy(chunk + n - bytes_.size(), chunk + n, bytes_.begin());
      size_ = bytes_.size();
      return;
    }
    std::array<char, 2 * kTerminator.size()> joined{};
    std::copy_n(bytes_.begin(), size_, joined.begin());
    std::copy_n(chunk, n, joined.begin() + static_cast<std::ptrdiff_t>(size_));
    const std::size_t total = size_ + n;
    size_ = std::min(total, bytes_.size());
    std::copy_n(joined.begin() + static_cast<std::ptrdiff_t>(total - size_), size_, bytes_.begin());
  }
  bool Is(std::string_view text) const { return std::string_view(bytes_.data(), size_) == text; }

 private:
  std::array<char, kTerminator.size()> bytes_{};
  std::size_t size_ = 0;
};

constexpr std::string_view kQuit = "QUIT\r\n";

// The entries of a ";"-separated list, the first as the window takes it.
std::vector<std::string> ListEntries(std::string_view list) {
  std::vector<std::string> entries{ListEntry(list, 0)};
  std::size_t from = list.find(';');
  while (from != std::string_view::npos && from + 1 < list.size()) {
    const std::size_t end = list.find(';', from + 1);
    const std::string_view entry = list.substr(from + 1, end - from - 1);
    if (!entry.empty()) entries.emplace_back(entry);
    from = end;
  }
  return entries;
}

}  // namespace

void TSMTPClientThread::OnConnect() {
  connection_ = host_.ConnectionTemplate();
  connection_.MessageFile = Item;
  if (options_.UsesEhlo()) connection_.DialogueState = DialogueState::HeloNext;
  if (options_.recipients_per_message > 1) {
    connection_.RecipientCount = options_.recipients_per_message;
  }
  recipient_index_ = 0;
  StartReply();
}

void TSMTPClientThread::StartReply() {
  connection_.ReplyText = std::move(pending_);
  pending_.clear();
  folded_.clear();
  folded_lines_ = 0;
  // However it comes, in pieces or a line at a time, the whole reply is
  // due within the time-out.
  deadline_ = ReplyDeadline();
}

Clock::TimePoint TSMTPClientThread::Deadline() const {
  return after_quit_ != AfterQuit::kNone ? quit_deadline_ : deadline_;
}

std::int32_t TSMTPClientThread::ReadBytes() const { return kReplyReadBytes; }

void TSMTPClientThread::OnRead(const char* data, std::size_t length) {
  if (after_quit_ != AfterQuit::kNone) {
    quit_reply_.append(data, length);
    if (quit_reply_.find(kCrLf) != std::string::npos || quit_reply_.size() >= kReplyLineLimit) {
      EndQuit();
    }
    return;
  }
  connection_.ReplyText.append(data, length);
  // Pipelined replies that came together are each handled on their own.
  while (!Terminated() && Connected() && after_quit_ == AfterQuit::kNone) {
    const ReplyState state = ReplyComplete(connection_.ReplyText);
    if (state == ReplyState::kMore) return;
    if (state == ReplyState::kTooLong) {
      outcome_.Fail(OutcomeKind::kTooLong);
      AbortSession();
      return;
    }
    HandleReply();
    if (Terminated() || after_quit_ != AfterQuit::kNone) return;
    StartReply();
  }
}

// A reply cut short by the connection's end, a time-out or its length is
// no answer: the session ends as its read did.
void TSMTPClientThread::Terminate() {
  if (after_quit_ != AfterQuit::kNone) {
    EndQuit();
    return;
  }
  AbortSession();
}

TSMTPClientThread::ReplyState TSMTPClientThread::ReplyComplete(std::string& reply) {
  // Measured before it is kept: a reply that never ends grows nothing here.
  if (FoldBoundedReply(reply, folded_lines_, ehlo_pending_ ? &folded_ : nullptr) ==
      ReplyFold::kTooLong) {
    return ReplyState::kTooLong;
  }
  // Pipelined replies may come together: each is read on its own.
  if (options_.pipelining) {
    const std::size_t end = reply.find(kCrLf);
    if (end == std::string::npos) return ReplyState::kMore;
    pending_ = reply.substr(end + kCrLf.size());
    reply.resize(end);
    return ReplyState::kWhole;
  }
  // Read as one, a reply is its last line and what came with it, which is
  // held to the length of a line too.
  if (reply.size() > kReplyLineLimit) return ReplyState::kTooLong;
  if (!EndsWith(reply, kCrLf)) return ReplyState::kMore;
  reply.resize(reply.size() - kCrLf.size());
  return ReplyState::kWhole;
}

bool TSMTPClientThread::TakeEhloReply(int code, std::string& line) {
  ehlo_pending_ = false;
  if (code == 250) {
    capabilities_.Clear();
    for (const std::string& folded : folded_) capabilities_.AddLine(folded);
    capabilities_.AddLine(connection_.ReplyText);
    return true;
  }
  // A server that does not know EHLO is greeted again the old way; what the
  // run needs of EHLO is then not offered.
  if (code == 500 || code == 502) {
    capabilities_.Clear();
    line = Greeting(false);
    Next(Phase::kHelo);
    return false;
  }
  Reject(code);
  return false;
}

std::string TSMTPClientThread::Greeting(bool ehlo) {
  const std::string name =
      options_.greeting_name.empty() ? std::string(kHeloHostName) : options_.greeting_name;
  if (!ehlo) return "HELO " + name;
  ehlo_pending_ = true;
  if (options_.starttls && !OverTls()) {
    connection_.DialogueState = DialogueState::StartTlsNext;
  } else if (options_.auth != SmtpAuthMechanism::kNone) {
    connection_.DialogueState = DialogueState::AuthNext;
  } else {
    connection_.DialogueState = DialogueState::MailNext;
  }
  return "EHLO " + name;
}

std::string TSMTPClientThread::MailLine() const { return "MAIL From:" + connection_.Sender; }

std::string TSMTPClientThread::RcptLine(std::int32_t index) {
  std::string recipient;
  if (options_.recipients != nullptr) {
    recipient = options_.recipients->Next();
  } else if (index == 0) {
    recipient = ListEntry(connection_.Recipients, 0);
  } else {
    const std::vector<std::string> entries = ListEntries(connection_.Recipients);
    recipient = entries[static_cast<std::size_t>(index) % entries.size()];
  }
  // The recipient is cut, never the line end: the line with its CRLF
  // stays within the line buffer.
  return std::string(kRcptCommand) + CutTo(recipient, kRecipientCapacity);
}

void TSMTPClientThread::SendEnvelope() {
  std::string batch = CutTo(MailLine() + std::string(kCrLf));
  for (std::int32_t i = 0; i < connection_.RecipientCount; ++i) {
    batch += CutTo(RcptLine(i) + std::string(kCrLf));
  }
  batch += "DATA\r\n";
  WriteAll(batch.data(), batch.size(), true);
  pipelined_ = true;
}

void TSMTPClientThread::HandleReply() {
  const int code = ReplyCode(connection_.ReplyText);
  std::string line;
  bool body_sent = false;
  bool cut = true;  // AUTH's lines go out whole, whatever their length
  const bool ok = code == 220 || code == 250;

  if (ehlo_pending_ && !Terminated() && !TakeEhloReply(code, line)) {
    if (!Terminated() && after_quit_ == AfterQuit::kNone) SendLine(std::move(line));
    return;
  }

  switch (connection_.DialogueState) {
    case DialogueState::HeloNext:  // greeting answered with our name
      if (!ok) {
        Reject(code);
        break;
      }
      if (options_.UsesEhlo()) {
        line = Greeting(true);
        Next(Phase::kEhlo);
        break;
      }
      line = Greeting(false);
      connection_.DialogueState = DialogueState::MailNext;
      Next(Phase::kHelo);
      break;
    case DialogueState::StartTlsNext:  // EHLO answered: ask for TLS
      if (code != 250) {
        Reject(code);
        break;
      }
      if (!capabilities_.Offers("STARTTLS")) {
        NotOffered(Phase::kStartTls);
        body_sent = true;
        break;
      }
      line = "STARTTLS";
      connection_.DialogueState = DialogueState::TlsNext;
      Next(Phase::kStartTls);
      break;
    case DialogueState::TlsNext:  // 220: the handshake, then EHLO once more
      if (code != 220) {
        Reject(code);
        break;
      }
      // Nothing read before the handshake may count as said under TLS.
      pending_.clear();
      if (!StartTls()) break;
      line = Greeting(true);
      Next(Phase::kEhlo);
      break;
    case DialogueState::AuthNext: {  // EHLO answered: authenticate
      if (code != 250) {
        Reject(code);
        break;
      }
      const bool plain = options_.auth == SmtpAuthMechanism::kPlain;
      if (!capabilities_.OffersAuth(plain ? "PLAIN" : "LOGIN")) {
        NotOffered(Phase::kAuth);
        body_sent = true;
        break;
      }
      Next(Phase::kAuth);
      if (plain) {
        line = AuthPlainCommand(options_.user, options_.password);
        cut = false;
        auth_pending_ = true;
        connection_.DialogueState = DialogueState::MailNext;
      } else {
        line = "AUTH LOGIN";
        connection_.DialogueState = DialogueState::LoginUserNext;
      }
      break;
    }
    case DialogueState::LoginUserNext:  // 334: the user name
      if (code != 334) {
        Reject(code);
        break;
      }
      line = Base64(options_.user);
      cut = false;
      connection_.DialogueState = DialogueState::LoginPasswordNext;
      break;
    case DialogueState::LoginPasswordNext:  // 334: the password
      if (code != 334) {
        Reject(code);
        break;
      }
      line = Base64(options_.password);
      cut = false;
      auth_pending_ = true;
      connection_.DialogueState = DialogueState::MailNext;
      break;
    case DialogueState::MailNext:  // greeting, HELO, EHLO, AUTH or RSET accepted: the sender
      if (auth_pending_ ? code != 235 : !ok) {
        Reject(code);
        break;
      }
      auth_pending_ = false;
      connection_.DialogueState = DialogueState::RcptNext;
      recipient_index_ = 0;
      Next(Phase::kMail);
      if (options_.pipelining && capabilities_.Offers("PIPELINING")) {
        SendEnvelope();
        body_sent = true;
        break;
      }
      line = MailLine();
      break;
    case DialogueState::RcptNext:  // sender accepted: the recipients, one by one
      if (code != 250) {
        Reject(code);
        break;
      }
      recipient_index_ += 1;
      if (recipient_index_ == connection_.RecipientCount) {
        connection_.DialogueState = DialogueState::DataNext;
      }
      body_sent = pipelined_;
      if (!pipelined_) line = RcptLine(recipient_index_ - 1);
      Next(Phase::kRcpt);
      break;
    case DialogueState::DataNext:  // last recipient accepted: ask for the body
      if (code != 250) {
        Reject(code);
        break;
      }
      connection_.DialogueState = DialogueState::BodyNext;
      body_sent = pipelined_;
      line = "DATA";
      Next(Phase::kData);
      break;
    case DialogueState::BodyNext:  // 354: the message itself
      if (code != 354) {
        Reject(code);
        break;
      }
      pipelined_ = false;
      connection_.DialogueState = DialogueState::QuitNext;
      body_sent = true;
      Next(Phase::kBody);
      SendBody();
      Next(Phase::kEndOfData);
      break;
    case DialogueState::QuitNext:  // message accepted: the item is done
      if (code != 250) {
        Reject(code);
        break;
      }
      MessageAccepted(line, body_sent);
      break;
    default:  // Closing, or a value no state has
      AbortSession();
      break;
  }

  // After QUIT, nothing more is said.
  if (!body_sent && after_quit_ == AfterQuit::kNone) SendLine(std::move(line), cut);
}

void TSMTPClientThread::MessageAccepted(std::string& line, bool& sent) {
  messages_done_ += 1;
  bool counted = false;
  if (messages_done_ < options_.messages_per_connection) {
    outcome_.Finish();
    // The next item goes out on this connection, when the run has one.
    if (EndCurrentItem(FinishedItem{}, true, Phase::kRset)) {
      connection_.MessageFile = Item;
      connection_.DialogueState = DialogueState::MailNext;
      line = "RSET";
      return;
    }
    counted = true;
  }
  connection_.DialogueState = DialogueState::Closing;
  Next(Phase::kQuit);
  sent = true;
  Quit(counted ? AfterQuit::kItemCounted : AfterQuit::kCountItem);
}

void TSMTPClientThread::Quit(AfterQuit then) {
  after_quit_ = then;
  WriteAll(kQuit.data(), kQuit.size(), true);
  const auto bound = std::chrono::milliseconds(
      std::max(0, std::min(options_.quit_reply_ms, host_.Options().client_timeout_ms)));
  quit_reply_ = std::move(pending_);
  pending_.clear();
  // The server writes its 221 before it reads our close notify: a close
  // without waiting for it looks to the server like a lost connection.
  if (!OverTls() || Terminated() || bound.count() == 0 ||
      quit_reply_.find(kCrLf) != std::string::npos || quit_reply_.size() >= kReplyLineLimit) {
    EndQuit();
    return;
  }
  quit_deadline_ = host_.Clock().Now() + bound;
}

void TSMTPClientThread::EndQuit() {
  const AfterQuit then = std::exchange(after_quit_, AfterQuit::kNone);
  AbortSession();
  if (then == AfterQuit::kEnd) return;
  outcome_.Finish();
  if (then == AfterQuit::kCountItem) EndCurrentItem(FinishedItem{}, false, Phase::kQuit);
  EndClient();
}

void TSMTPClientThread::Next(Phase phase) {
  // A session already ended stays in the phase it ended in.
  if (!Terminated()) outcome_.Enter(phase);
}

void TSMTPClientThread::Reject(int code) {
  // A session that ReadReply already ended was not answered at all: the
  // failed read tells how it ended.
  if (!Terminated()) {
    outcome_.Fail(OutcomeKind::kRejected, code);
    // A client that goes on ends the session as a client should.
    if (host_.Options().failed_items_finish) {
      Quit(AfterQuit::kEnd);
      return;
    }
  }
  AbortSession();
}

void TSMTPClientThread::NotOffered(Phase phase) {
  Next(phase);
  outcome_.Fail(OutcomeKind::kNotOffered);
  Quit(AfterQuit::kEnd);
}

void TSMTPClientThread::SendLine(std::string line, bool cut) {
  line += kCrLf;
  if (cut) line = CutTo(line);
  WriteAll(line.data(), line.size(), true);
}

void TSMTPClientThread::SendBody() {
  int error = 0;
  const SharedFiles::Handle file = host_.MessageFiles().Open(connection_.MessageFile, error);
  if (!file.Valid()) {
    // Nothing to send: end now rather than leave both sides waiting.
    outcome_.Fail(OutcomeKind::kFileUnreadable, error);
    host_.MessageFileFailed(connection_.MessageFile, error, Slot);
    AbortSession();
    return;
  }
  // A body of more than a block goes from the file to the socket without a
  // copy through here; a smaller one stays a single write.
  if (file.Size() > static_cast<std::int64_t>(kFileBlockBytes) && !OverTls() && SendsFiles()) {
    SendBodyFromFile(file.Get());
    return;
  }
  // Two blocks of the thread, kept for the next session it runs: the last
  // chunk of one block is still unsent while the next is read, so the
  // end-of-data mark can go out in the same write as the final chunk. Each
  // has room for the mark behind a full block.
  constexpr std::size_t kBlockBytes = kFileBlockBytes + kTerminator.size();
  std::unique_ptr<char[]> own[2];  // only for a client run off the thread cache
  char* blocks[2];
  for (int i = 0; i < 2; ++i) {
    if (WorkerStorage* storage = Storage()) {
      blocks[i] = storage->Buffer(i, kBlockBytes);
    } else {
      own[i] = std::make_unique<char[]>(kBlockBytes);
      blocks[i] = own[i].get();
    }
  }
  // A body of several writes is gathered into full segments: they cost the
  // server one wake-up per segment instead of one per write.
  struct Cork {
    TSMTPClientThread& client;
    bool on = false;
    ~Cork() {
      if (on) client.SetCork(false);
    }
  } cork{*this};
  Tail tail;
  char* pending = nullptr;  // the chunk read last, not yet sent
  std::size_t pending_size = 0;
  const std::size_t chunk_bytes = OverTls() ? kChunkBytes : kFileBlockBytes;

  off_t position = 0;  // the file's own is shared with other sessions
  for (int current = 0;; current ^= 1) {
    char* block = blocks[current];
    ssize_t got = ::pread(file.Get(), block, kFileBlockBytes, position);
    while (got < 0 && errno == EINTR) got = ::pread(file.Get(), block, kFileBlockBytes, position);
    if (got < 0) {
      outcome_.Fail(OutcomeKind::kFileUnreadable, errno);
      throw std::runtime_error("message file read failed");
    }
    if (got == 0) break;
    position += got;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got); offset += chunk_bytes) {
      if (pending != nullptr) {
        if (!cork.on) {
          SetCork(true);
          cork.on = true;
        }
        WriteAll(pending, pending_size, true);
        if (Terminated()) return;
        tail.Add(pending, pending_size);
      }
      pending = block + offset;
      pending_size = std::min(chunk_bytes, static_cast<std::size_t>(got) - offset);
    }
  }

  if (pending != nullptr) tail.Add(pending, pending_size);
  if (!tail.Is(kTerminator)) {
    if (pending == nullptr) {
      WriteAll(kTerminator.data(), kTerminator.size(), true);
      return;
    }
    std::copy(kTerminator.begin(), kTerminator.end(), pending + pending_size);
    pending_size += kTerminator.size();
  }
  if (pending != nullptr) WriteAll(pending, pending_size, true);
}

void TSMTPClientThread::SendBodyFromFile(int file) {
  // The cork makes full segments of it, the end-of-data mark in the last one.
  SetCork(true);
  std::int64_t offset = 0;
  if (SendFileToEnd(file, offset)) {
    std::array<char, kTerminator.size()> last{};
    const auto mark = static_cast<std::int64_t>(kTerminator.size());
    ssize_t got = 0;
    if (offset >= mark) {
      do {
        got = ::pread(file, last.data(), last.size(), offset - mark);
      } while (got < 0 && errno == EINTR);
    }
    if (got < 0) {
      outcome_.Fail(OutcomeKind::kFileUnreadable, errno);
      AbortSession();
    } else if (got != mark || std::string_view(last.data(), last.size()) != kTerminator) {
      WriteAll(kTerminator.data(), kTerminator.size(), true);
    }
  }
  SetCork(false);
}

}  // namespace brennick

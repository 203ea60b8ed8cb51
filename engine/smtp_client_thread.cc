#include "engine/smtp_client_thread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/server_address.h"
#include "net/unique_fd.h"

namespace brennick {
namespace {

constexpr std::int32_t kReplyReadBytes = 255;
constexpr std::size_t kReplyLimit = 1000;
constexpr std::size_t kFileBlockBytes = 65536;
constexpr std::size_t kChunkBytes = 2048;
constexpr std::string_view kTerminator = "\r\n.\r\n";
constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kRcptCommand = "RCPT To:";
constexpr std::size_t kRecipientCapacity =
    kShortStringCapacity - kRcptCommand.size() - kCrLf.size();

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

int ReplyCode(std::string_view reply) {
  if (reply.size() < 3) return 0;
  int code = 0;
  for (char c : reply.substr(0, 3)) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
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

// A regular file, opened so that the open itself cannot block (as on a FIFO
// without a writer; reads of a regular file never wait for a writer either);
// anything else fails with its errno in `error`.
UniqueFd OpenMessageFile(const std::string& path, int& error) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.Valid()) {
    error = errno;
    return file;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    error = errno;
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode)) {
    error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return UniqueFd();
  }
  return file;
}

}  // namespace

void FoldReply(std::string& text) {
  for (;;) {
    const std::size_t line_end = text.find(kCrLf);
    if (line_end == std::string::npos || text.size() < 4 || text[3] != '-') return;
    text.erase(0, line_end + kCrLf.size());
  }
}

std::string ListEntry(std::string_view list, std::int32_t index) {
  std::string work(list);
  if (work.find(';') == std::string::npos) work += ';';
  for (std::int32_t i = 0;; ++i) {
    const std::size_t p = work.find(';');
    if (p == std::string::npos) return {};
    if (i == index) return work.substr(0, p);
    work.erase(0, p + 1);
  }
}

void TSMTPClientThread::RunSession() {
  connection_ = engine_.ConnectionTemplate();
  connection_.MessageFile = Item;
  recipient_index_ = 0;
  RunSessionLoop(TestKind::kSmtp, Phase::kGreeting);
  connection_.ReplyText.clear();
}

// HandleReply runs on whatever ReplyText holds, also when ReadReply ended the session.
void TSMTPClientThread::SessionStep() {
  ReadReply();
  HandleReply();
}

void TSMTPClientThread::ReadReply() {
  std::string& reply = connection_.ReplyText;
  reply.clear();
  std::array<char, kReplyReadBytes> buffer;
  while (!Terminated() && Connected()) {
    if (!WaitForData(engine_.ClientTimeoutMs())) {
      AbortSession();
      return;
    }
    const std::int32_t n = ReadSome(buffer.data(), kReplyReadBytes);
    if (n > 0) reply.append(buffer.data(), static_cast<std::size_t>(n));
    FoldReply(reply);
    if (EndsWith(reply, kCrLf)) {
      reply.resize(reply.size() - kCrLf.size());
      return;
    }
    if (n <= 0) AbortSession();
    if (reply.size() >= kReplyLimit) return;
  }
}

void TSMTPClientThread::HandleReply() {
  const int code = ReplyCode(connection_.ReplyText);
  std::string line;
  bool body_sent = false;
  const bool ok = code == 220 || code == 250;

  switch (connection_.DialogueState) {
    case DialogueState::HeloNext:  // greeting answered with our name
      if (!ok) {
        Reject(code);
        break;
      }
      line = "HELO " + std::string(kHeloHostName);
      connection_.DialogueState = DialogueState::MailNext;
      Next(Phase::kHelo);
      break;
    case DialogueState::MailNext:  // greeting or HELO accepted: the sender
      if (!ok) {
        Reject(code);
        break;
      }
      connection_.DialogueState = DialogueState::RcptNext;
      line = "MAIL From:" + connection_.Sender;
      recipient_index_ = 0;
      Next(Phase::kMail);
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
      // The recipient is cut, never the line end: the line with its CRLF
      // stays within the line buffer.
      line = std::string(kRcptCommand) +
             CutTo(ListEntry(connection_.Recipients, recipient_index_ - 1), kRecipientCapacity);
      Next(Phase::kRcpt);
      break;
    case DialogueState::DataNext:  // last recipient accepted: ask for the body
      if (code != 250) {
        Reject(code);
        break;
      }
      connection_.DialogueState = DialogueState::BodyNext;
      line = "DATA";
      Next(Phase::kData);
      break;
    case DialogueState::BodyNext:  // 354: the message itself
      if (code != 354) {
        Reject(code);
        break;
      }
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
      connection_.DialogueState = DialogueState::Closing;
      Next(Phase::kQuit);
      WriteAll("QUIT\r\n", 6, true);
      body_sent = true;
      AbortSession();
      outcome_.Finish();
      Completed = true;
      engine_.CountFinished();
      engine_.StartNextClient(TestKind::kSmtp, Storage());
      break;
    default:  // Closing, or a value no state has
      AbortSession();
      break;
  }

  if (!body_sent) SendLine(std::move(line));
}

void TSMTPClientThread::Next(Phase phase) {
  // A session already ended stays in the phase it ended in.
  if (!Terminated()) outcome_.Enter(phase);
}

void TSMTPClientThread::Reject(int code) {
  // A session that ReadReply already ended was not answered at all: the
  // failed read tells how it ended.
  if (!Terminated()) outcome_.Fail(OutcomeKind::kRejected, code);
  AbortSession();
}

void TSMTPClientThread::SendLine(std::string line) {
  line = CutTo(line + std::string(kCrLf));
  WriteAll(line.data(), line.size(), true);
}

void TSMTPClientThread::SendBody() {
  int error = 0;
  const UniqueFd file = OpenMessageFile(connection_.MessageFile, error);
  if (!file.Valid()) {
    // Nothing to send: end now rather than leave both sides waiting.
    outcome_.Fail(OutcomeKind::kFileUnreadable, error);
    engine_.MessageFileFailed(connection_.MessageFile, error);
    AbortSession();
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

  for (int current = 0;; current ^= 1) {
    char* block = blocks[current];
    ssize_t got = ::read(file.Get(), block, kFileBlockBytes);
    while (got < 0 && errno == EINTR) got = ::read(file.Get(), block, kFileBlockBytes);
    if (got < 0) {
      outcome_.Fail(OutcomeKind::kFileUnreadable, errno);
      throw std::runtime_error("message file read failed");
    }
    if (got == 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got); offset += kChunkBytes) {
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
      pending_size = std::min(kChunkBytes, static_cast<std::size_t>(got) - offset);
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

}  // namespace brennick

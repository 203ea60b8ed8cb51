#include "engine/smtp_client_thread.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>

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
  {
    std::lock_guard lock(engine_.CounterLock());
    connection_ = engine_.ConnectionTemplate();
  }
  connection_.MessageFile = Item;
  recipient_index_ = 0;
  RunSessionLoop(TestKind::kSmtp);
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
  while (!Terminated() && Socket.IsConnected()) {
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
        AbortSession();
        break;
      }
      line = "HELO " + std::string(kHeloHostName);
      connection_.DialogueState = DialogueState::MailNext;
      break;
    case DialogueState::MailNext:  // greeting or HELO accepted: the sender
      if (!ok) {
        AbortSession();
        break;
      }
      connection_.DialogueState = DialogueState::RcptNext;
      line = "MAIL From:" + connection_.Sender;
      recipient_index_ = 0;
      break;
    case DialogueState::RcptNext:  // sender accepted: the recipients, one by one
      if (code != 250) {
        AbortSession();
        break;
      }
      recipient_index_ += 1;
      if (recipient_index_ == connection_.RecipientCount) {
        connection_.DialogueState = DialogueState::DataNext;
      }
      line = CutTo("RCPT To:" + ListEntry(connection_.Recipients, recipient_index_ - 1));
      break;
    case DialogueState::DataNext:  // last recipient accepted: ask for the body
      if (code != 250) {
        AbortSession();
        break;
      }
      connection_.DialogueState = DialogueState::BodyNext;
      line = "DATA";
      break;
    case DialogueState::BodyNext:  // 354: the message itself
      if (code != 354) {
        AbortSession();
        break;
      }
      connection_.DialogueState = DialogueState::QuitNext;
      body_sent = true;
      SendBody();
      break;
    case DialogueState::QuitNext:  // message accepted: the item is done
      if (code != 250) {
        AbortSession();
        break;
      }
      connection_.DialogueState = DialogueState::Closing;
      WriteAll("QUIT\r\n", 6, true);
      body_sent = true;
      AbortSession();
      {
        std::lock_guard lock(engine_.CounterLock());
        Completed = true;
        engine_.CountFinished();
        engine_.Counters().Active -= 1;
      }
      engine_.StartNextClient(TestKind::kSmtp);
      break;
    default:  // Closing, or a value no state has
      AbortSession();
      break;
  }

  if (!body_sent) SendLine(std::move(line));
}

void TSMTPClientThread::SendLine(std::string line) {
  line = CutTo(line + std::string(kCrLf));
  WriteAll(line.data(), line.size(), true);
}

void TSMTPClientThread::SendBody() {
  const UniqueFd file(::open(connection_.MessageFile.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) {
    // Nothing to send: end now rather than leave both sides waiting.
    AbortSession();
    return;
  }
  // The body goes out in 2048-byte writes; gathered into full segments, they
  // cost the server one wake-up per segment instead of one per write.
  Socket.SetCork(true);
  struct Uncork {
    TCustomWinSocket& socket;
    ~Uncork() { socket.SetCork(false); }
  } uncork{Socket};
  // One block per thread, kept for the next session the thread runs.
  thread_local const std::unique_ptr<char[]> block(new char[kFileBlockBytes]);
  std::array<char, kTerminator.size()> tail{};
  std::size_t tail_size = 0;

  for (;;) {
    ssize_t got = ::read(file.Get(), block.get(), kFileBlockBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("message file read failed");
    if (got == 0) break;
    for (std::size_t offset = 0; offset < static_cast<std::size_t>(got); offset += kChunkBytes) {
      const std::size_t n = std::min(kChunkBytes, static_cast<std::size_t>(got) - offset);
      const char* chunk = block.get() + offset;
      WriteAll(chunk, n, true);
      if (Terminated()) return;
      // Keep the last five bytes sent, across chunks and blocks.
      if (n >= tail.size()) {
        std::copy(chunk + n - tail.size(), chunk + n, tail.begin());
        tail_size = tail.size();
      } else {
        std::array<char, 2 * kTerminator.size()> joined{};
        std::copy(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(tail_size),
                  joined.begin());
        std::copy(chunk, chunk + n, joined.begin() + static_cast<std::ptrdiff_t>(tail_size));
        const std::size_t total = tail_size + n;
        tail_size = std::min(total, tail.size());
        std::copy(joined.begin() + static_cast<std::ptrdiff_t>(total - tail_size),
                  joined.begin() + static_cast<std::ptrdiff_t>(total), tail.begin());
      }
    }
  }

  if (std::string_view(tail.data(), tail_size) != kTerminator) {
    WriteAll(kTerminator.data(), kTerminator.size(), true);
  }
}

}  // namespace brennick

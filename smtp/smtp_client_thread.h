#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/client_thread.h"
#include "smtp/smtp_reply.h"

namespace brennick {

// The HELO name of every session: a constant, not this machine's name.
inline constexpr std::string_view kHeloHostName = "brennick.local";

// SMTP deliveries over one connection.
// RFC 5321 client side, reduced: greeting, optional HELO, MAIL, one RCPT,
// DATA, the file as it stands, QUIT without waiting for its reply. The
// command line may add EHLO, STARTTLS (RFC 3207), AUTH PLAIN or LOGIN
// (RFC 4954, 4616), several recipients, several messages with RSET between
// them, and PIPELINING (RFC 2920).
class TSMTPClientThread : public TClientThread {
 public:
  TSMTPClientThread(SessionHost& host, const ClientArgs& args)
      : TClientThread(host, args, TestKind::kSmtp, Phase::kGreeting),
        options_(host.Options().smtp) {}

 protected:
  // The server speaks first: the session waits for its greeting.
  void OnConnect() override;
  // Every command answers a reply: nothing goes out unasked.
  void SubmitRequest() override {}
  void OnRead(const char* data, std::size_t length) override;
  void OnWrite() override {}
  void Terminate() override;
  std::size_t MaxConcurrentStreams() const override { return 1; }
  Clock::TimePoint Deadline() const override;
  std::int32_t ReadBytes() const override;

 private:
  // What ends the session once the server answered QUIT, or no longer will.
  enum class AfterQuit : std::uint8_t { kNone, kEnd, kCountItem, kItemCounted };

  // The next reply is awaited: it begins with what came after the last one.
  void StartReply();
  enum class ReplyState : std::uint8_t { kMore, kWhole, kTooLong };
  // Folds what has come in. Once `reply` holds a whole reply it loses its
  // CRLF (and, when replies are split, what follows it).
  ReplyState ReplyComplete(std::string& reply);
  void HandleReply();
  // The reply to EHLO: its capabilities kept. False when it was handled
  // here: refused, or answered by HELO instead.
  bool TakeEhloReply(int code, std::string& line);
  void SendBody();
  // The body straight from the file, then the end-of-data mark if it lacks one.
  void SendBodyFromFile(int file);
  // The line with its CRLF, cut to the line buffer when asked.
  void SendLine(std::string line, bool cut = true);
  // The greeting with our name: HELO, or EHLO with the next state after it.
  std::string Greeting(bool ehlo);
  std::string MailLine() const;
  std::string RcptLine(std::int32_t index);
  // MAIL, every RCPT and DATA in one write.
  void SendEnvelope();
  // QUIT; over TLS its reply is awaited a short while before `then`.
  void Quit(AfterQuit then);
  // The wait for QUIT's reply is over: the session ends as `after_quit_` says.
  void EndQuit();
  // The dialogue moves on to `phase`.
  void Next(Phase phase);
  // A reply that is not the one the dialogue needs ends the session.
  void Reject(int code);
  // The server lacks what the run asked for: the session says QUIT and ends.
  void NotOffered(Phase phase);
  // The body was accepted: another message on this connection, or QUIT.
  void MessageAccepted(std::string& line, bool& sent);

  const SmtpDialogueOptions& options_;
  TSMTPConnection connection_;
  std::int32_t recipient_index_ = 0;
  SmtpCapabilities capabilities_;
  // The lines taken off the reply being read, kept while EHLO is answered.
  std::vector<std::string> folded_;
  // How many lines were taken off the reply being read.
  std::size_t folded_lines_ = 0;
  // Replies read after the current one, when replies are read one by one.
  std::string pending_;
  std::int32_t messages_done_ = 0;
  bool ehlo_pending_ = false;  // the next reply answers EHLO
  bool auth_pending_ = false;  // the next reply answers AUTH: 235 lets MAIL go
  bool pipelined_ = false;     // MAIL to DATA went out at once: replies are only read
  // When the whole reply being read is due.
  Clock::TimePoint deadline_ = Clock::TimePoint::max();
  // Set while QUIT's reply is awaited: what follows it.
  AfterQuit after_quit_ = AfterQuit::kNone;
  std::string quit_reply_;
  Clock::TimePoint quit_deadline_{};
};

}  // namespace brennick

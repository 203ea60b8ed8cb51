#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/client_thread.h"

namespace brennick {

// The HELO name of every session: a constant, not this machine's name.
inline constexpr std::string_view kHeloHostName = "brennick.local";

// Shrinks a multi-line reply to its last line.
void FoldReply(std::string& text);
// Entry `index` of a ";"-separated list; only index 0 is ever asked for.
std::string ListEntry(std::string_view list, std::int32_t index);

// One SMTP delivery over one connection.
// RFC 5321 client side, reduced: greeting, optional HELO, MAIL, one RCPT,
// DATA, the file as it stands, QUIT without waiting for its reply.
class TSMTPClientThread : public TClientThread {
 public:
  TSMTPClientThread(Engine& engine, const ClientArgs& args) : TClientThread(engine, args) {}

 protected:
  void RunSession() override;
  void SessionStep() override;

 private:
  void ReadReply();
  void HandleReply();
  void SendBody();
  void SendLine(std::string line);
  // The dialogue moves on to `phase`.
  void Next(Phase phase);
  // A reply that is not the one the dialogue needs ends the session.
  void Reject(int code);

  TSMTPConnection connection_;
  std::int32_t recipient_index_ = 0;
};

}  // namespace brennick

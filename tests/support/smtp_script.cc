#include "tests/support/smtp_script.h"

namespace brennick::testing {
namespace {

bool Positive(const std::string& reply) {
  return !reply.empty() && (reply[0] == '2' || reply[0] == '3');
}

}  // namespace

void SmtpDialogue(Peer& peer, const SmtpReplies& replies) {
  peer.Send(replies.greeting);
  std::string line;
  while (peer.ReadLine(&line)) {
    const std::string verb = line.substr(0, 4);
    const std::string* reply = nullptr;
    if (verb == "HELO") reply = &replies.helo;
    if (verb == "MAIL") reply = &replies.mail;
    if (verb == "RCPT") reply = &replies.rcpt;
    if (verb == "QUIT") return;
    if (verb == "DATA") {
      peer.Send(replies.data);
      if (replies.data.rfind("354", 0) != 0) return;
      if (!peer.ReadUntil("\r\n.\r\n")) return;
      peer.Send(replies.body);
      if (replies.close_after_body) {
        peer.Close();
        return;
      }
      if (!Positive(replies.body)) return;
      continue;
    }
    if (reply == nullptr) return;
    peer.Send(*reply);
    if (!Positive(*reply)) return;
  }
}

}  // namespace brennick::testing

#include "tests/support/smtp_script.h"

namespace brennick::testing {
namespace {

bool Positive(const std::string& reply) {
  return !reply.empty() && (reply[0] == '2' || reply[0] == '3');
}

// AUTH LOGIN: user name and password, each asked for with a 334.
const std::string* Login(Peer& peer, const SmtpReplies& replies) {
  peer.Send(replies.login_user);
  if (!Positive(replies.login_user) || !peer.ReadLine()) return nullptr;
  peer.Send(replies.login_password);
  if (!Positive(replies.login_password) || !peer.ReadLine()) return nullptr;
  return &replies.auth;
}

// MAIL has come: the rest of the envelope is read before any reply goes out.
bool BatchEnvelope(Peer& peer, const SmtpReplies& replies) {
  std::string envelope;
  if (!peer.ReadUntil("DATA\r\n", &envelope)) return false;
  std::string batch = replies.mail;
  for (std::size_t at = envelope.find("RCPT"); at != std::string::npos;
       at = envelope.find("RCPT", at + 1)) {
    batch += replies.rcpt;
  }
  peer.Send(batch + replies.data);
  return true;
}

}  // namespace

void SmtpDialogue(Peer& peer, const SmtpReplies& replies) {
  peer.Send(replies.greeting);
  bool tls = false;
  std::string line;
  while (peer.ReadLine(&line)) {
    const std::string verb = line.substr(0, 4);
    const std::string* reply = nullptr;
    if (verb == "HELO") reply = &replies.helo;
    if (verb == "EHLO")
      reply = tls && !replies.tls_ehlo.empty() ? &replies.tls_ehlo : &replies.ehlo;
    if (verb == "MAIL") reply = &replies.mail;
    if (verb == "RCPT") reply = &replies.rcpt;
    if (verb == "RSET") reply = &replies.rset;
    if (line.rfind("AUTH PLAIN", 0) == 0) reply = &replies.auth;
    if (line == "AUTH LOGIN\r\n") {
      reply = Login(peer, replies);
      if (reply == nullptr) return;
    }
    if (verb == "QUIT") {
      peer.Send(replies.quit);
      return;
    }
    if (line == "STARTTLS\r\n") {
      peer.Send(replies.starttls);
      if (!Positive(replies.starttls) || !peer.StartTls(replies.cert, replies.key)) return;
      tls = true;
      continue;
    }
    bool data = verb == "DATA";
    if (verb == "MAIL" && replies.batch_envelope) {
      if (!BatchEnvelope(peer, replies)) return;
      data = true;
    }
    if (data) {
      if (!replies.batch_envelope) peer.Send(replies.data);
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
    // A client may greet a server that does not know EHLO with HELO.
    if (!Positive(*reply) && verb != "EHLO") return;
  }
}

}  // namespace brennick::testing

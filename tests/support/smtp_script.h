#pragma once

#include <string>

#include "tests/support/scripted_server.h"

namespace brennick::testing {

// What the scripted SMTP server answers at each step.
struct SmtpReplies {
  std::string greeting = "220 scripted ESMTP\r\n";
  std::string helo = "250 scripted\r\n";
  std::string ehlo = "250-scripted\r\n250-PIPELINING\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n";
  // After EHLO under TLS; empty: `ehlo` again.
  std::string tls_ehlo;
  std::string starttls = "220 ready to start TLS\r\n";
  // The answer to AUTH PLAIN, or to AUTH LOGIN's password.
  std::string auth = "235 authenticated\r\n";
  std::string login_user = "334 VXNlcm5hbWU6\r\n";
  std::string login_password = "334 UGFzc3dvcmQ6\r\n";
  std::string mail = "250 sender ok\r\n";
  std::string rcpt = "250 recipient ok\r\n";
  std::string data = "354 go ahead\r\n";
  std::string body = "250 queued\r\n";
  std::string rset = "250 reset\r\n";
  // Empty: QUIT ends the script unanswered.
  std::string quit;
  // Close the connection right after the reply to the body.
  bool close_after_body = false;
  // The certificate and key of STARTTLS, PEM files.
  std::string cert;
  std::string key;
  // The replies from MAIL to DATA go out together, once DATA has come:
  // only a pipelining client gets them.
  bool batch_envelope = false;
};

// The server side of one dialogue; it stops answering after a reply that is
// not positive, as the client then ends the session (after EHLO it goes on,
// for a client that falls back to HELO).
void SmtpDialogue(Peer& peer, const SmtpReplies& replies = {});

}  // namespace brennick::testing

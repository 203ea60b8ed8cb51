#pragma once

#include <string>

#include "tests/support/scripted_server.h"

namespace brennick::testing {

// What the scripted SMTP server answers at each step.
struct SmtpReplies {
  std::string greeting = "220 scripted ESMTP\r\n";
  std::string helo = "250 scripted\r\n";
  std::string mail = "250 sender ok\r\n";
  std::string rcpt = "250 recipient ok\r\n";
  std::string data = "354 go ahead\r\n";
  std::string body = "250 queued\r\n";
  // Close the connection right after the reply to the body.
  bool close_after_body = false;
};

// The server side of one dialogue; it stops answering after a reply that is
// not positive, as the client then ends the session.
void SmtpDialogue(Peer& peer, const SmtpReplies& replies = {});

}  // namespace brennick::testing

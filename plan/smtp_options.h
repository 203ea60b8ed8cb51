#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brennick {

enum class SmtpAuthMechanism : std::uint8_t { kNone, kPlain, kLogin };

// Recipient addresses of a run, shared by every session: handed out in turn,
// or at random.
class RecipientList {
 public:
  RecipientList(std::vector<std::string> addresses, bool random);

  // The next address; any thread may ask. An empty list gives an empty one.
  const std::string& Next() const;
  std::size_t Size() const { return addresses_.size(); }

 private:
  const std::vector<std::string> addresses_;
  const bool random_;
  const std::uint64_t seed_;
  mutable std::atomic<std::uint64_t> taken_{0};
};

// What the command line adds to the SMTP dialogue. Left as they are, the
// members give the window's dialogue, byte for byte.
struct SmtpDialogueOptions {
  // EHLO instead of HELO; STARTTLS, AUTH and PIPELINING need it and imply it.
  bool ehlo = false;
  // The name of HELO or EHLO; empty: the fixed name.
  std::string greeting_name;
  // RFC 3207: STARTTLS after EHLO, the handshake, then EHLO again.
  bool starttls = false;
  SmtpAuthMechanism auth = SmtpAuthMechanism::kNone;
  std::string user;
  // Never printed, logged, written to a result or put into an error text.
  std::string password;
  // Messages sent on one connection, RSET between them; each is an item.
  std::int32_t messages_per_connection = 1;
  std::int32_t recipients_per_message = 1;
  // None: the recipients are the entries of the To list, in turn.
  std::shared_ptr<const RecipientList> recipients;
  // RFC 2920, when the server offers it: MAIL, RCPT and DATA in one write.
  bool pipelining = false;
  // Over TLS the QUIT reply is awaited this long at most (or the client
  // time-out when shorter) before the TLS close, so the server sees a clean
  // QUIT; a plain session closes at once, as it always did.
  std::int32_t quit_reply_ms = 1000;

  bool UsesEhlo() const {
    return ehlo || starttls || auth != SmtpAuthMechanism::kNone || pipelining;
  }
};

}  // namespace brennick

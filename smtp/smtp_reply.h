#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brennick {

// The longest reply line taken, its CRLF counted, and the most lines of one
// reply. RFC 5321 (4.5.3.1.5) allows a line 512 octets; nearly twice that
// leaves room for servers that overstep it. An EHLO reply names one
// extension a line and servers offer a dozen or two; greetings and
// refusals take a few lines. What goes past either is no server's reply.
inline constexpr std::size_t kReplyLineLimit = 1000;
inline constexpr std::size_t kReplyLineCountLimit = 100;

// Shrinks a multi-line reply to its last line; the lines taken off go to
// `folded` when given, each without its CRLF.
void FoldReply(std::string& text, std::vector<std::string>* folded = nullptr);

enum class ReplyFold : std::uint8_t { kFolded, kTooLong };
// As FoldReply, with `lines` the lines already taken off the same reply.
// kTooLong as soon as a line, whole or not yet, is longer than
// kReplyLineLimit, or the reply has more lines than kReplyLineCountLimit:
// the line that goes past is not kept.
ReplyFold FoldBoundedReply(std::string& text, std::size_t& lines,
                           std::vector<std::string>* folded = nullptr);
// The reply's first three characters as a number; 0 when they are not one.
int ReplyCode(std::string_view reply);
// Entry `index` of a ";"-separated list; the window only ever asks for 0.
std::string ListEntry(std::string_view list, std::int32_t index);

// The extensions a server listed in its reply to EHLO (RFC 5321 4.1.1.1).
class SmtpCapabilities {
 public:
  void Clear() { lines_.clear(); }
  // One line of the reply, without its CRLF.
  void AddLine(std::string_view line);
  // True when a line names `keyword` (upper case) first.
  bool Offers(std::string_view keyword) const;
  // True when the AUTH line (or its old AUTH= form) lists `mechanism`.
  bool OffersAuth(std::string_view mechanism) const;

 private:
  // Each line upper-cased, without its code, as words.
  std::vector<std::vector<std::string>> lines_;
};

}  // namespace brennick

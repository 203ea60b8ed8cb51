#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brennick {

// Shrinks a multi-line reply to its last line; the lines taken off go to
// `folded` when given, each without its CRLF.
void FoldReply(std::string& text, std::vector<std::string>* folded = nullptr);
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

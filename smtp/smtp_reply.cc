#include "smtp/smtp_reply.h"

#include <algorithm>
#include <cctype>

namespace brennick {
namespace {

constexpr std::string_view kCrLf = "\r\n";

}  // namespace

void FoldReply(std::string& text, std::vector<std::string>* folded) {
  for (;;) {
    const std::size_t line_end = text.find(kCrLf);
    if (line_end == std::string::npos || text.size() < 4 || text[3] != '-') return;
    if (folded != nullptr) folded->push_back(text.substr(0, line_end));
    text.erase(0, line_end + kCrLf.size());
  }
}

ReplyFold FoldBoundedReply(std::string& text, std::size_t& lines,
                           std::vector<std::string>* folded) {
  for (;;) {
    const std::size_t line_end = text.find(kCrLf);
    const std::size_t length =
        line_end == std::string::npos ? text.size() : line_end + kCrLf.size();
    if (length > kReplyLineLimit) return ReplyFold::kTooLong;
    if (line_end == std::string::npos || text.size() < 4 || text[3] != '-')
      return ReplyFold::kFolded;
    // This continuation line and the last line still to come.
    if (lines + 2 > kReplyLineCountLimit) return ReplyFold::kTooLong;
    lines += 1;
    if (folded != nullptr) folded->push_back(text.substr(0, line_end));
    text.erase(0, line_end + kCrLf.size());
  }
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

void SmtpCapabilities::AddLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  // After the code and its separator; "=" splits the old "AUTH=LOGIN" form.
  for (const char c : line.substr(std::min<std::size_t>(4, line.size()))) {
    if (c == ' ' || c == '=' || c == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  if (!words.empty()) lines_.push_back(std::move(words));
}

bool SmtpCapabilities::Offers(std::string_view keyword) const {
  return std::any_of(lines_.begin(), lines_.end(),
                     [&](const std::vector<std::string>& words) { return words[0] == keyword; });
}

bool SmtpCapabilities::OffersAuth(std::string_view mechanism) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const std::vector<std::string>& words) {
    return words[0] == "AUTH" &&
           std::find(words.begin() + 1, words.end(), mechanism) != words.end();
  });
}

}  // namespace brennick

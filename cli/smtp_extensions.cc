#include "cli/smtp_extensions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>

#include "cli/input_bounds.h"
#include "cli/number_option.h"
#include "net/regular_file.h"

namespace brennick {
namespace {

// A value of 1 or more, and at most `most`, as typed.
std::optional<std::string> CountProblem(
    const char* option, const std::optional<std::string>& text, std::int32_t& value,
    std::int32_t most = std::numeric_limits<std::int32_t>::max()) {
  if (!text) return std::nullopt;
  return NumberProblem({option, 1, kPositive, most}, *text, value);
}

std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

bool HasLineBreakOrControl(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The first line of the file, without its line end. The file's bytes are
// the secret: a problem names only the path and the system's reason.
std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& password) {
  const std::string cannot = "cannot read --password-file '" + path + "': ";
  UniqueFd fd;
  if (auto problem = OpenRegularFile(path, fd)) return cannot + *problem;
  LineReader lines(std::move(fd), kMostPasswordBytes);
  password.clear();
  switch (lines.Next(password)) {
    case LineReader::Result::kLine:
    case LineReader::Result::kEnd:
      break;
    case LineReader::Result::kTooLong:
      password.clear();
      return "--password-file '" + path + "': its first line is longer than " +
             std::to_string(kMostPasswordBytes) + " bytes";
    case LineReader::Result::kFailed:
      return cannot + std::strerror(lines.Error());
  }
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty()) return "--password-file '" + path + "' holds no password on its first line";
  return std::nullopt;
}

std::optional<std::string> ApplyAuth(const SmtpExtensionTexts& texts, const char* env_password,
                                     SmtpDialogueOptions& options) {
  if (!texts.auth) {
    if (texts.user) return std::string("--user needs --auth PLAIN or LOGIN");
    if (texts.password_file) return std::string("--password-file needs --auth PLAIN or LOGIN");
    return std::nullopt;
  }
  if (*texts.auth == "PLAIN" || *texts.auth == "plain") {
    options.auth = SmtpAuthMechanism::kPlain;
  } else if (*texts.auth == "LOGIN" || *texts.auth == "login") {
    options.auth = SmtpAuthMechanism::kLogin;
  } else {
    return "--auth must be PLAIN or LOGIN, not '" + *texts.auth + "'";
  }
  if (!texts.user || texts.user->empty()) return std::string("--auth needs --user USER");
  options.user = *texts.user;
  if (texts.password_file) return ReadPasswordFile(*texts.password_file, options.password);
  if (env_password == nullptr || *env_password == '\0') {
    return "--auth needs a password: set " + std::string(kPasswordVariable) +
           " or give --password-file FILE (never on the command line, where others can read it)";
  }
  options.password = env_password;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ReadRecipientsFile(const std::string& path,
                                              std::vector<std::string>& addresses) {
  std::string text;
  if (auto problem = ReadRegularFile(path, kMostListBytes, text)) {
    return "cannot read --recipients '" + path + "': " + *problem;
  }
  if (const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
      lines > kMostListLines) {
    return "--recipients '" + path + "' holds more than " + std::to_string(kMostListLines) +
           " lines";
  }
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    std::string address = Trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (address.empty()) continue;
    if (address.front() != '<') {
      address.insert(address.begin(), '<');
      address += '>';
    }
    addresses.push_back(std::move(address));
  }
  if (addresses.empty()) return "--recipients '" + path + "' holds no address";
  return std::nullopt;
}

std::optional<std::string> ApplySmtpExtensions(const SmtpExtensionTexts& texts,
                                               const char* env_password,
                                               SmtpDialogueOptions& options) {
  if (texts.helo_name) {
    if (texts.helo_name->empty() || HasLineBreakOrControl(*texts.helo_name) ||
        texts.helo_name->find(' ') != std::string::npos) {
      return "--helo-name must be one word without control characters, not '" + *texts.helo_name +
             "'";
    }
    options.greeting_name = *texts.helo_name;
  }
  if (auto problem = ApplyAuth(texts, env_password, options)) return problem;
  if (auto problem = CountProblem("--messages-per-connection", texts.messages_per_connection,
                                  options.messages_per_connection)) {
    return problem;
  }
  if (auto problem = CountProblem("--recipients-per-message", texts.recipients_per_message,
                                  options.recipients_per_message, kMostRecipientsPerMessage)) {
    return problem;
  }
  if (texts.random && !texts.recipients_file)
    return std::string("--random needs --recipients FILE");
  if (texts.recipients_file) {
    std::vector<std::string> addresses;
    if (auto problem = ReadRecipientsFile(*texts.recipients_file, addresses)) return problem;
    options.recipients = std::make_shared<const RecipientList>(std::move(addresses), texts.random);
  }
  return std::nullopt;
}

}  // namespace brennick

#pragma once

#include <optional>
#include <string>

#include "plan/smtp_options.h"

namespace brennick {

// The SMTP dialogue's options as typed; none when not given.
struct SmtpExtensionTexts {
  std::optional<std::string> helo_name;
  std::optional<std::string> auth;
  std::optional<std::string> user;
  std::optional<std::string> password_file;
  std::optional<std::string> messages_per_connection;
  std::optional<std::string> recipients_per_message;
  std::optional<std::string> recipients_file;
  bool random = false;
};

// The environment variable that may hold the AUTH password.
inline constexpr const char* kPasswordVariable = "BRENNICK_PASSWORD";

// Fills `options` from the texts; the password comes from `--password-file`,
// else from `env_password` (none when the variable is not set). The message
// of a problem never holds the password.
std::optional<std::string> ApplySmtpExtensions(const SmtpExtensionTexts& texts,
                                               const char* env_password,
                                               SmtpDialogueOptions& options);

// The addresses of a recipients file, one a line; blank lines are skipped and
// an address without angle brackets gets them.
std::optional<std::string> ReadRecipientsFile(const std::string& path,
                                              std::vector<std::string>& addresses);

}  // namespace brennick

#include "cli/error_words.h"

#include <cstring>

#include "net/win_socket_error.h"
#include "front/error_text.h"

namespace brennick {

std::string ConnectCodeText(int code) {
  const char* name = ::strerrorname_np(ErrnoFromWinSock(code));
  const std::string number = std::to_string(code);
  return name != nullptr ? std::string(name) + " (" + number + ")" : number;
}

std::string CliErrorText(const ErrorKey& key, const std::map<int, std::string>& tls_refusals) {
  if (key.kind == OutcomeKind::kConnectFailed) return "connect " + ConnectCodeText(key.code);
  return ErrorText(key, tls_refusals);
}

}  // namespace brennick

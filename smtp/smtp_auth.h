#pragma once

#include <string>
#include <string_view>

namespace brennick {

// RFC 4648 base64, with padding.
std::string Base64(std::string_view bytes);

// RFC 4616: the AUTH PLAIN command with its initial response, no authorization identity.
std::string AuthPlainCommand(std::string_view user, std::string_view password);

}  // namespace brennick

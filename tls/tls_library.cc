#include "tls/tls_library.h"

#include <dlfcn.h>

namespace brennick {

TLSLibrary::TLSLibrary(const TLSLibraryFiles& files)
    : ssl_(::dlopen(files.ssl.c_str(), RTLD_NOW | RTLD_LOCAL)),
      crypto_(::dlopen(files.crypto.c_str(), RTLD_NOW | RTLD_LOCAL)) {
  void* const kSsl = ssl_;
  void* const kCrypto = crypto_;
  // Every row is looked up, whatever failed before.
  // NOLINTBEGIN(bugprone-macro-parentheses): `params` completes a type
#define BRENNICK_TLS_BIND(file, name, result, params) \
  name = reinterpret_cast<result(*) params>(BindEntryPoint(file, #name));
  BRENNICK_TLS_ENTRY_POINTS(BRENNICK_TLS_BIND)
#undef BRENNICK_TLS_BIND
  // NOLINTEND(bugprone-macro-parentheses)
}

TLSLibrary::~TLSLibrary() {
  if (ssl_ != nullptr) ::dlclose(ssl_);
  if (crypto_ != nullptr) ::dlclose(crypto_);
}

void* TLSLibrary::BindEntryPoint(void* library, const char* name) {
  void* address = library != nullptr ? ::dlsym(library, name) : nullptr;
  if (address == nullptr) loaded_ = false;
  return address;
}

}  // namespace brennick

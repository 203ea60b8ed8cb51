#pragma once

#include <string>

#include "tls/tls_entry_points.h"

namespace brennick {

struct TLSLibraryFiles {
  std::string ssl = "libssl.so.3";
  std::string crypto = "libcrypto.so.3";
};

// The TLS library, bound at run time from its two files, all or nothing:
// TLSLoaded() only when both files loaded and every entry point was found.
// Whatever loaded stays loaded until the object goes.
class TLSLibrary {
 public:
  explicit TLSLibrary(const TLSLibraryFiles& files = {});
  TLSLibrary(const TLSLibrary&) = delete;
  TLSLibrary& operator=(const TLSLibrary&) = delete;
  ~TLSLibrary();

  bool TLSLoaded() const { return loaded_; }
  // Frees what the library keeps for the calling thread; for a thread
  // that is about to end.
  void ReleaseThreadState() const {
    if (loaded_) OPENSSL_thread_stop();
  }

// NOLINTNEXTLINE(bugprone-macro-parentheses): a declarator, not an expression
#define BRENNICK_TLS_SLOT(file, name, result, params) result(*name) params = nullptr;
  BRENNICK_TLS_ENTRY_POINTS(BRENNICK_TLS_SLOT)
#undef BRENNICK_TLS_SLOT

 private:
  void* BindEntryPoint(void* library, const char* name);

  void* ssl_ = nullptr;
  void* crypto_ = nullptr;
  bool loaded_ = true;
};

}  // namespace brennick

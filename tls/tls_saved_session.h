#pragma once

#include "tls/tls_library.h"

namespace brennick {

// The session one client's last TLS connection got, for its next one to
// resume. Only that client uses it, one connection after another, so it
// needs no lock. It goes before the TLSContext whose connection gave it:
// the server certificate it holds was decoded in that context's library state.
class TLSSavedSession {
 public:
  TLSSavedSession() = default;
  TLSSavedSession(const TLSSavedSession&) = delete;
  TLSSavedSession& operator=(const TLSSavedSession&) = delete;
  ~TLSSavedSession() { Replace(nullptr, nullptr); }

  // None until a connection gave a session that can be resumed.
  SSL_SESSION* Get() const { return session_; }
  // Takes over `session`, a reference of `library`'s, in place of the one held.
  void Replace(const TLSLibrary* library, SSL_SESSION* session) {
    if (session_ != nullptr) library_->SSL_SESSION_free(session_);
    library_ = library;
    session_ = session;
  }

 private:
  const TLSLibrary* library_ = nullptr;
  SSL_SESSION* session_ = nullptr;
};

}  // namespace brennick

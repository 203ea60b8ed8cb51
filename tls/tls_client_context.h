#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tls/tls_library.h"

namespace brennick {

// What a command line may ask of the TLS client. The defaults are the
// window's client: no certificate verified, for test servers with
// certificates of their own, and a server name sent only for a host given
// by name.
struct TLSClientOptions {
  // The server's chain against `ca_file` (empty: the system's store), and
  // its name: `server_name` when given, else the host name or address.
  bool verify = false;
  std::string ca_file;
  long min_version = 0;     // kTls12Version or kTls13Version; 0: the library's own
  std::string server_name;  // sent in the handshake instead of the host name
  // The protocols offered by ALPN, in its wire form (length-prefixed
  // names); empty: none offered.
  std::string alpn;
};

// One client SSL_CTX set up from the options, and the sessions made on it.
// No certificate is presented.
class TLSClientContext {
 public:
  // With `own_library_context`, every algorithm, decoder and key is fetched
  // from a library context of its own rather than the process's: threads
  // that each use their own share none of the library's locks, which
  // otherwise every handshake takes dozens of times. None when the library
  // gives no context, or a CA file holds no certificate.
  static std::unique_ptr<TLSClientContext> Make(const TLSLibrary& library, const SSL_METHOD* method,
                                                const TLSClientOptions& options,
                                                bool own_library_context);
  TLSClientContext(const TLSClientContext&) = delete;
  TLSClientContext& operator=(const TLSClientContext&) = delete;
  ~TLSClientContext();

  // None (nullptr) when the library gives no session.
  SSL* NewSession();
  // One close notify, sent if there is room, never waited for; then freed.
  void FreeSession(SSL* session);

 private:
  TLSClientContext(const TLSLibrary& library, OSSL_LIB_CTX* library_context,
                   OSSL_PROVIDER* provider);
  bool SetUp(const SSL_METHOD* method, const TLSClientOptions& options);
  // The TLS 1.3 suites enabled, in the order most clients offer them.
  void PreferCommonSuites();

  const TLSLibrary& lib_;
  OSSL_LIB_CTX* const library_context_;  // none: the process's
  OSSL_PROVIDER* const provider_;
  SSL_CTX* context_ = nullptr;
  std::mutex lock_;  // session creation and release
};

}  // namespace brennick

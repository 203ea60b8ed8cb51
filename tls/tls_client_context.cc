#include "tls/tls_client_context.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace brennick {
namespace {

constexpr char kGroups[] = "X25519:P-256:P-384:P-521";
constexpr char kDefaultProvider[] = "default";

// The TLS 1.3 suites (0x13..) in the order most clients offer them:
// AES-128-GCM, the cheapest where the processor has AES instructions, then
// ChaCha20, then AES-256-GCM. The server takes the client's order.
constexpr std::uint16_t kSuiteOrder[] = {0x1301, 0x1303, 0x1302};
constexpr int kTls13SuiteFamily = 0x13;

// Suites not in the order keep theirs, after it.
std::ptrdiff_t Rank(std::uint16_t suite) {
  return std::distance(std::begin(kSuiteOrder),
                       std::find(std::begin(kSuiteOrder), std::end(kSuiteOrder), suite));
}

}  // namespace

std::unique_ptr<TLSClientContext> TLSClientContext::Make(const TLSLibrary& library,
                                                         const SSL_METHOD* method,
                                                         const TLSClientOptions& options,
                                                         bool own_library_context) {
  OSSL_LIB_CTX* library_context = nullptr;
  OSSL_PROVIDER* provider = nullptr;
  if (own_library_context) {
    // A process held to FIPS by its configuration keeps the one context
    // that configuration made: one of its own would not be held to it.
    if (library.EVP_default_properties_is_fips_enabled(nullptr) != 0) return nullptr;
    library_context = library.OSSL_LIB_CTX_new();
    if (library_context == nullptr) return nullptr;
    provider = library.OSSL_PROVIDER_load(library_context, kDefaultProvider);
    if (provider == nullptr) {
      library.OSSL_LIB_CTX_free(library_context);
      return nullptr;
    }
  }
  std::unique_ptr<TLSClientContext> made(new TLSClientContext(library, library_context, provider));
  if (!made->SetUp(method, options)) return nullptr;
  return made;
}

TLSClientContext::TLSClientContext(const TLSLibrary& library, OSSL_LIB_CTX* library_context,
                                   OSSL_PROVIDER* provider)
    : lib_(library), library_context_(library_context), provider_(provider) {}

TLSClientContext::~TLSClientContext() {
  if (context_ != nullptr) lib_.SSL_CTX_free(context_);
  if (provider_ != nullptr) lib_.OSSL_PROVIDER_unload(provider_);
  if (library_context_ != nullptr) lib_.OSSL_LIB_CTX_free(library_context_);
}

bool TLSClientContext::SetUp(const SSL_METHOD* method, const TLSClientOptions& options) {
  context_ = lib_.SSL_CTX_new_ex(library_context_, nullptr, method);
  if (context_ == nullptr) return false;
  // No session cache: every connection makes a full handshake.
  lib_.SSL_CTX_ctrl(context_, kSslCtrlSetSessionCacheMode, kSslSessionCacheOff, nullptr);
  // The fastest key exchange first: a system default led by P-384 costs
  // several times more client CPU per handshake.
  lib_.SSL_CTX_ctrl(context_, kSslCtrlSetGroupsList, 0, const_cast<char*>(kGroups));
  PreferCommonSuites();
  lib_.SSL_CTX_set_options(context_, kSslOpIgnoreUnexpectedEof);
  if (options.min_version != 0) {
    lib_.SSL_CTX_ctrl(context_, kSslCtrlSetMinProtoVersion, options.min_version, nullptr);
  }
  // Returns 0 on success, unlike the library's other calls.
  if (!options.alpn.empty() &&
      lib_.SSL_CTX_set_alpn_protos(context_,
                                   reinterpret_cast<const unsigned char*>(options.alpn.data()),
                                   static_cast<unsigned>(options.alpn.size())) != 0) {
    return false;
  }
  if (!options.verify) return true;
  lib_.SSL_CTX_set_verify(context_, kSslVerifyPeer, nullptr);
  return options.ca_file.empty()
             ? lib_.SSL_CTX_set_default_verify_paths(context_) == 1
             : lib_.SSL_CTX_load_verify_locations(context_, options.ca_file.c_str(), nullptr) == 1;
}

void TLSClientContext::PreferCommonSuites() {
  // Only the order changes: the suites are those the library and the
  // system's configuration enabled.
  const OPENSSL_STACK* ciphers = lib_.SSL_CTX_get_ciphers(context_);
  if (ciphers == nullptr) return;
  std::vector<const SSL_CIPHER*> suites;
  for (int i = 0; i < lib_.OPENSSL_sk_num(ciphers); ++i) {
    const auto* cipher = static_cast<const SSL_CIPHER*>(lib_.OPENSSL_sk_value(ciphers, i));
    if (lib_.SSL_CIPHER_get_protocol_id(cipher) >> 8 == kTls13SuiteFamily) {
      suites.push_back(cipher);
    }
  }
  if (suites.empty()) return;
  std::stable_sort(suites.begin(), suites.end(), [&](const SSL_CIPHER* a, const SSL_CIPHER* b) {
    return Rank(lib_.SSL_CIPHER_get_protocol_id(a)) < Rank(lib_.SSL_CIPHER_get_protocol_id(b));
  });
  std::string list;
  for (const SSL_CIPHER* suite : suites) {
    if (!list.empty()) list += ':';
    list += lib_.SSL_CIPHER_get_name(suite);
  }
  lib_.SSL_CTX_set_ciphersuites(context_, list.c_str());
}

SSL* TLSClientContext::NewSession() {
  std::lock_guard lock(lock_);
  lib_.ERR_clear_error();
  return lib_.SSL_new(context_);
}

void TLSClientContext::FreeSession(SSL* session) {
  std::lock_guard lock(lock_);
  lib_.ERR_clear_error();
  lib_.SSL_shutdown(session);
  lib_.SSL_free(session);
}

}  // namespace brennick

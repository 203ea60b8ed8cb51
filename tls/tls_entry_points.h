#pragma once

#include <cstdint>

namespace brennick {

// The library's types stay opaque: nothing is linked or included at build time.
struct OPENSSL_STACK;
struct OSSL_LIB_CTX;
struct OSSL_PROVIDER;
struct SSL;
struct SSL_CIPHER;
struct SSL_CTX;
struct SSL_METHOD;
struct SSL_SESSION;

// Every entry point the TLS code calls, once: library file, name, type.
// X(file, name, return type, parameters)
#define BRENNICK_TLS_ENTRY_POINTS(X)                                                    \
  X(kSsl, OPENSSL_init_ssl, int, (std::uint64_t, const void*))                          \
  X(kSsl, TLS_client_method, const SSL_METHOD*, ())                                     \
  X(kSsl, TLSv1_client_method, const SSL_METHOD*, ())                                   \
  X(kSsl, SSL_CTX_new_ex, SSL_CTX*, (OSSL_LIB_CTX*, const char*, const SSL_METHOD*))    \
  X(kSsl, SSL_CTX_ctrl, long, (SSL_CTX*, int, long, void*))                             \
  X(kSsl, SSL_CTX_set_options, std::uint64_t, (SSL_CTX*, std::uint64_t))                \
  X(kSsl, SSL_CTX_free, void, (SSL_CTX*))                                               \
  X(kSsl, SSL_CTX_get_ciphers, OPENSSL_STACK*, (const SSL_CTX*))                        \
  X(kSsl, SSL_CTX_set_ciphersuites, int, (SSL_CTX*, const char*))                       \
  X(kSsl, SSL_CIPHER_get_name, const char*, (const SSL_CIPHER*))                        \
  X(kSsl, SSL_CIPHER_get_protocol_id, std::uint16_t, (const SSL_CIPHER*))               \
  X(kSsl, SSL_new, SSL*, (SSL_CTX*))                                                    \
  X(kSsl, SSL_set_fd, int, (SSL*, int))                                                 \
  X(kSsl, SSL_get_fd, int, (const SSL*))                                                \
  X(kSsl, SSL_ctrl, long, (SSL*, int, long, void*))                                     \
  X(kSsl, SSL_connect, int, (SSL*))                                                     \
  X(kSsl, SSL_read, int, (SSL*, void*, int))                                            \
  X(kSsl, SSL_peek, int, (SSL*, void*, int))                                            \
  X(kSsl, SSL_write, int, (SSL*, const void*, int))                                     \
  X(kSsl, SSL_pending, int, (const SSL*))                                               \
  X(kSsl, SSL_get_error, int, (const SSL*, int))                                        \
  X(kSsl, SSL_shutdown, int, (SSL*))                                                    \
  X(kSsl, SSL_free, void, (SSL*))                                                       \
  X(kSsl, SSL_get1_session, SSL_SESSION*, (SSL*))                                       \
  X(kSsl, SSL_set_session, int, (SSL*, SSL_SESSION*))                                   \
  X(kSsl, SSL_session_reused, int, (const SSL*))                                        \
  X(kSsl, SSL_SESSION_is_resumable, int, (const SSL_SESSION*))                          \
  X(kSsl, SSL_SESSION_free, void, (SSL_SESSION*))                                       \
  X(kSsl, SSL_CTX_set_verify, void, (SSL_CTX*, int, void*))                             \
  X(kSsl, SSL_CTX_load_verify_locations, int, (SSL_CTX*, const char*, const char*))     \
  X(kSsl, SSL_CTX_set_default_verify_paths, int, (SSL_CTX*))                            \
  X(kSsl, SSL_set1_host, int, (SSL*, const char*))                                      \
  X(kSsl, SSL_get_verify_result, long, (const SSL*))                                    \
  X(kSsl, SSL_CTX_set_alpn_protos, int, (SSL_CTX*, const unsigned char*, unsigned))     \
  X(kSsl, SSL_get0_alpn_selected, void, (const SSL*, const unsigned char**, unsigned*)) \
  X(kCrypto, X509_verify_cert_error_string, const char*, (long))                        \
  X(kCrypto, ERR_clear_error, void, ())                                                 \
  X(kCrypto, ERR_peek_error, unsigned long, ())                                         \
  X(kCrypto, ERR_reason_error_string, const char*, (unsigned long))                     \
  X(kCrypto, OPENSSL_thread_stop, void, ())                                             \
  X(kCrypto, OPENSSL_sk_num, int, (const OPENSSL_STACK*))                               \
  X(kCrypto, OPENSSL_sk_value, void*, (const OPENSSL_STACK*, int))                      \
  X(kCrypto, OSSL_LIB_CTX_new, OSSL_LIB_CTX*, ())                                       \
  X(kCrypto, OSSL_LIB_CTX_free, void, (OSSL_LIB_CTX*))                                  \
  X(kCrypto, OSSL_PROVIDER_load, OSSL_PROVIDER*, (OSSL_LIB_CTX*, const char*))          \
  X(kCrypto, OSSL_PROVIDER_unload, int, (OSSL_PROVIDER*))                               \
  X(kCrypto, EVP_default_properties_is_fips_enabled, int, (OSSL_LIB_CTX*))

// The library's constants this code uses.
inline constexpr int kSslErrorWantRead = 2;
inline constexpr int kSslErrorWantWrite = 3;
inline constexpr int kSslErrorSyscall = 5;
inline constexpr int kSslErrorZeroReturn = 6;
// A peer that closes without a close notify has ended the stream, as over TCP.
inline constexpr std::uint64_t kSslOpIgnoreUnexpectedEof = std::uint64_t{1} << 7;
inline constexpr int kSslCtrlSetSessionCacheMode = 44;
inline constexpr long kSslSessionCacheOff = 0;
inline constexpr int kSslCtrlSetTlsextHostname = 55;
inline constexpr long kTlsextNametypeHostName = 0;
inline constexpr int kSslCtrlSetGroupsList = 92;
inline constexpr int kSslCtrlSetMinProtoVersion = 123;
inline constexpr long kTls12Version = 0x0303;
inline constexpr long kTls13Version = 0x0304;
inline constexpr int kSslVerifyPeer = 1;
inline constexpr long kX509VerifyOk = 0;

}  // namespace brennick

#include "net/win_socket_error.h"

#include <cerrno>
#include <cstring>

namespace brennick {
namespace {

struct Mapping {
  int posix;
  int winsock;
  const char* text;
};

constexpr Mapping kMappings[] = {
    {EINTR, 10004, "interrupted"},
    {EBADF, 10009, "bad descriptor"},
    {EACCES, 10013, "permission denied"},
    {EFAULT, 10014, "bad address"},
    {EINVAL, 10022, "invalid argument"},
    {EMFILE, kWsaEMFile, "too many open files"},
    {EWOULDBLOCK, kWsaEWouldBlock, "would block"},
    {EINPROGRESS, 10036, "in progress"},
    {EALREADY, 10037, "already in progress"},
    {ENOTSOCK, 10038, "not a socket"},
    {EDESTADDRREQ, 10039, "destination address required"},
    {EMSGSIZE, 10040, "message too long"},
    {EPROTOTYPE, 10041, "wrong protocol type"},
    {ENOPROTOOPT, 10042, "bad protocol option"},
    {EPROTONOSUPPORT, 10043, "protocol not supported"},
    {EOPNOTSUPP, 10045, "operation not supported"},
    {EAFNOSUPPORT, 10047, "address family not supported"},
    {EADDRINUSE, 10048, "address in use"},
    {EADDRNOTAVAIL, kWsaEAddrNotAvail, "address not available"},
    {ENETDOWN, 10050, "network down"},
    {ENETUNREACH, kWsaENetUnreach, "network unreachable"},
    {ENETRESET, 10052, "network reset"},
    {ECONNABORTED, 10053, "connection aborted"},
    {ECONNRESET, kWsaEConnReset, "connection reset"},
    {ENOBUFS, kWsaENoBufs, "no buffer space"},
    {EISCONN, kWsaEIsConn, "already connected"},
    {ENOTCONN, 10057, "not connected"},
    {ESHUTDOWN, 10058, "shut down"},
    {ETIMEDOUT, kWsaETimedOut, "timed out"},
    {ECONNREFUSED, kWsaEConnRefused, "connection refused"},
    {EHOSTDOWN, 10064, "host down"},
    {EHOSTUNREACH, kWsaEHostUnreach, "host unreachable"},
    // WinSock has one number for each of these pairs; the texts above name it.
    {ENFILE, kWsaEMFile, "too many open files"},
    {ENOMEM, kWsaENoBufs, "no buffer space"},
};

}  // namespace

int WinSockErrorFromErrno(int error) {
  for (const Mapping& m : kMappings) {
    if (m.posix == error) return m.winsock;
  }
  return error;
}

int ErrnoFromWinSock(int code) {
  for (const Mapping& m : kMappings) {
    if (m.winsock == code) return m.posix;
  }
  return code;
}

std::string WinSockErrorText(int code) {
  for (const Mapping& m : kMappings) {
    if (m.winsock == code) return m.text;
  }
  return "error " + std::to_string(code);
}

}  // namespace brennick

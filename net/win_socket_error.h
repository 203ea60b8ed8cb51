#pragma once

#include <string>

namespace brennick {

// WinSock numbers the rest of the system reasons in.
inline constexpr int kWsaEMFile = 10024;
inline constexpr int kWsaEWouldBlock = 10035;
inline constexpr int kWsaEAddrNotAvail = 10049;
inline constexpr int kWsaENetUnreach = 10051;
inline constexpr int kWsaEConnReset = 10054;
inline constexpr int kWsaENoBufs = 10055;
inline constexpr int kWsaEIsConn = 10056;
inline constexpr int kWsaETimedOut = 10060;
inline constexpr int kWsaEConnRefused = 10061;
inline constexpr int kWsaEHostUnreach = 10065;

// The WinSock error number of the same meaning as a POSIX errno value;
// errno values without a WinSock counterpart are passed through unchanged.
int WinSockErrorFromErrno(int error);

// The POSIX errno value of a WinSock error number (the first of a pair
// that shares one); numbers without one are passed through unchanged.
int ErrnoFromWinSock(int code);

// A short English name of a WinSock error number, for reports.
std::string WinSockErrorText(int code);

}  // namespace brennick

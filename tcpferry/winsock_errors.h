// WinSock 1.1's error codes, the one list of them: the server's WinSock
// layer (platform/winsock.h brings them into namespace win16), the client
// library and the tests all take them from here. Plain numbers, nothing of
// the host's, so any file may include it beside the host's socket headers
// (none of these names is a host macro).
#pragma once

#include <cstdint>

namespace wsa {

constexpr int16_t WSABASEERR = 10000;
constexpr int16_t WSAEINTR = WSABASEERR + 4;
constexpr int16_t WSAEBADF = WSABASEERR + 9;
constexpr int16_t WSAEACCES = WSABASEERR + 13;
constexpr int16_t WSAEFAULT = WSABASEERR + 14;
constexpr int16_t WSAEINVAL = WSABASEERR + 22;
constexpr int16_t WSAEMFILE = WSABASEERR + 24;
constexpr int16_t WSAEWOULDBLOCK = WSABASEERR + 35;
constexpr int16_t WSAEINPROGRESS = WSABASEERR + 36;
constexpr int16_t WSAEALREADY = WSABASEERR + 37;
constexpr int16_t WSAENOTSOCK = WSABASEERR + 38;
constexpr int16_t WSAEDESTADDRREQ = WSABASEERR + 39;
constexpr int16_t WSAEMSGSIZE = WSABASEERR + 40;
constexpr int16_t WSAEPROTOTYPE = WSABASEERR + 41;
constexpr int16_t WSAENOPROTOOPT = WSABASEERR + 42;
constexpr int16_t WSAEPROTONOSUPPORT = WSABASEERR + 43;
constexpr int16_t WSAESOCKTNOSUPPORT = WSABASEERR + 44;
constexpr int16_t WSAEOPNOTSUPP = WSABASEERR + 45;
constexpr int16_t WSAEPFNOSUPPORT = WSABASEERR + 46;
constexpr int16_t WSAEAFNOSUPPORT = WSABASEERR + 47;
constexpr int16_t WSAEADDRINUSE = WSABASEERR + 48;
constexpr int16_t WSAEADDRNOTAVAIL = WSABASEERR + 49;
constexpr int16_t WSAENETDOWN = WSABASEERR + 50;
constexpr int16_t WSAENETUNREACH = WSABASEERR + 51;
constexpr int16_t WSAENETRESET = WSABASEERR + 52;
constexpr int16_t WSAECONNABORTED = WSABASEERR + 53;
constexpr int16_t WSAECONNRESET = WSABASEERR + 54;
constexpr int16_t WSAENOBUFS = WSABASEERR + 55;
constexpr int16_t WSAEISCONN = WSABASEERR + 56;
constexpr int16_t WSAENOTCONN = WSABASEERR + 57;
constexpr int16_t WSAESHUTDOWN = WSABASEERR + 58;
constexpr int16_t WSAETOOMANYREFS = WSABASEERR + 59;
constexpr int16_t WSAETIMEDOUT = WSABASEERR + 60;
constexpr int16_t WSAECONNREFUSED = WSABASEERR + 61;
constexpr int16_t WSAELOOP = WSABASEERR + 62;
constexpr int16_t WSAENAMETOOLONG = WSABASEERR + 63;
constexpr int16_t WSAEHOSTDOWN = WSABASEERR + 64;
constexpr int16_t WSAEHOSTUNREACH = WSABASEERR + 65;
constexpr int16_t WSAENOTEMPTY = WSABASEERR + 66;
constexpr int16_t WSAEPROCLIM = WSABASEERR + 67;
constexpr int16_t WSAEUSERS = WSABASEERR + 68;
constexpr int16_t WSAEDQUOT = WSABASEERR + 69;
constexpr int16_t WSAESTALE = WSABASEERR + 70;
constexpr int16_t WSAEREMOTE = WSABASEERR + 71;
constexpr int16_t WSASYSNOTREADY = WSABASEERR + 91;
constexpr int16_t WSAVERNOTSUPPORTED = WSABASEERR + 92;
constexpr int16_t WSANOTINITIALISED = WSABASEERR + 93;
constexpr int16_t WSAHOST_NOT_FOUND = WSABASEERR + 1001;
constexpr int16_t WSATRY_AGAIN = WSABASEERR + 1002;
constexpr int16_t WSANO_RECOVERY = WSABASEERR + 1003;
constexpr int16_t WSANO_DATA = WSABASEERR + 1004;
constexpr int16_t WSANO_ADDRESS = WSANO_DATA;

}  // namespace wsa

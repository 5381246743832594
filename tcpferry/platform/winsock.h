// WinSock 1.1 as a 16-bit Windows program sees it: 16-bit sockets, ints and
// u_ints, 32-bit longs, the structures of the 1.1 interface, WSA error codes
// and every exported function, in ordinal order. The host implementation
// (host/winsock.cpp and the files beside it) runs it over host sockets, IPv4.
//
// The names are those of WinSock (SO_LINGER, FIONREAD, select ...), so this
// header and the host's socket headers (<sys/socket.h>, <netinet/in.h>,
// <netdb.h>, <sys/ioctl.h>) never meet in one file: the host's macros of the
// same names would replace them. A host file that needs both keeps them
// apart (see host/blocking.h). The few names that <sys/select.h> makes
// macros, and which common headers pull in, are declared with those macros
// set aside.
//
// The BSD compatibility aliases of the 1.1 header (EWOULDBLOCK for
// WSAEWOULDBLOCK, HOST_NOT_FOUND, h_errno, the s_addr union macros) are left
// out: they are macros that would collide with the host's errno and netdb.
#pragma once

#include <cstdint>

#include "tcpferry/platform/win16.h"
#include "tcpferry/winsock_errors.h"

namespace win16 {

using u_char = uint8_t;
using u_short = uint16_t;
using u_int = uint16_t;
using u_long = uint32_t;
using SOCKET = u_int;
using FARPROC = BOOL (*)();

constexpr SOCKET INVALID_SOCKET = 0xFFFF;
constexpr int16_t SOCKET_ERROR = -1;

}  // namespace win16

#pragma push_macro("FD_SETSIZE")
#pragma push_macro("FD_SET")
#pragma push_macro("FD_CLR")
#pragma push_macro("FD_ISSET")
#pragma push_macro("FD_ZERO")
#undef FD_SETSIZE
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#undef FD_ZERO

namespace win16 {

constexpr u_int FD_SETSIZE = 64;

struct fd_set {
  u_int fd_count;
  SOCKET fd_array[FD_SETSIZE];
};

int16_t __WSAFDIsSet(SOCKET socket, fd_set* set);  // ordinal 151

inline void FD_CLR(SOCKET socket, fd_set* set) {
  for (u_int i = 0; i < set->fd_count; ++i) {
    if (set->fd_array[i] != socket) continue;
    for (; i + 1 < set->fd_count; ++i) set->fd_array[i] = set->fd_array[i + 1];
    --set->fd_count;
    return;
  }
}
inline void FD_SET(SOCKET socket, fd_set* set) {
  if (set->fd_count < FD_SETSIZE) set->fd_array[set->fd_count++] = socket;
}
inline void FD_ZERO(fd_set* set) { set->fd_count = 0; }
inline int16_t FD_ISSET(SOCKET socket, fd_set* set) { return __WSAFDIsSet(socket, set); }

}  // namespace win16

#pragma pop_macro("FD_ZERO")
#pragma pop_macro("FD_ISSET")
#pragma pop_macro("FD_CLR")
#pragma pop_macro("FD_SET")
#pragma pop_macro("FD_SETSIZE")

namespace win16 {

struct timeval {
  int32_t tv_sec;
  int32_t tv_usec;
};

// ioctlsocket commands: _IOR('f', 127, u_long), _IOW('f', 126, u_long),
// _IOR('s', 7, u_long).
constexpr int32_t IOCPARM_MASK = 0x7F;
constexpr int32_t IOC_VOID = 0x20000000;
constexpr int32_t IOC_OUT = 0x40000000;
constexpr int32_t IOC_IN = static_cast<int32_t>(0x80000000u);
constexpr int32_t IOC_INOUT = IOC_IN | IOC_OUT;
constexpr int32_t FIONREAD = 0x4004667F;
constexpr int32_t FIONBIO = static_cast<int32_t>(0x8004667Eu);
constexpr int32_t FIOASYNC = static_cast<int32_t>(0x8004667Du);
constexpr int32_t SIOCSHIWAT = static_cast<int32_t>(0x80047300u);
constexpr int32_t SIOCGHIWAT = 0x40047301;
constexpr int32_t SIOCSLOWAT = static_cast<int32_t>(0x80047302u);
constexpr int32_t SIOCGLOWAT = 0x40047303;
constexpr int32_t SIOCATMARK = 0x40047307;

// Database entries. The pointers point into the stack's own buffers, valid
// until the next database call of the task.
struct hostent {
  char* h_name;
  char** h_aliases;
  int16_t h_addrtype;
  int16_t h_length;
  char** h_addr_list;
};
struct netent {
  char* n_name;
  char** n_aliases;
  int16_t n_addrtype;
  u_long n_net;
};
struct servent {
  char* s_name;
  char** s_aliases;
  int16_t s_port;  // network byte order
  char* s_proto;
};
struct protoent {
  char* p_name;
  char** p_aliases;
  int16_t p_proto;
};

// Protocols.
constexpr int16_t IPPROTO_IP = 0;
constexpr int16_t IPPROTO_ICMP = 1;
constexpr int16_t IPPROTO_GGP = 2;
constexpr int16_t IPPROTO_TCP = 6;
constexpr int16_t IPPROTO_PUP = 12;
constexpr int16_t IPPROTO_UDP = 17;
constexpr int16_t IPPROTO_IDP = 22;
constexpr int16_t IPPROTO_ND = 77;
constexpr int16_t IPPROTO_RAW = 255;
constexpr int16_t IPPROTO_MAX = 256;

// Ports.
constexpr u_short IPPORT_ECHO = 7;
constexpr u_short IPPORT_DISCARD = 9;
constexpr u_short IPPORT_SYSTAT = 11;
constexpr u_short IPPORT_DAYTIME = 13;
constexpr u_short IPPORT_NETSTAT = 15;
constexpr u_short IPPORT_FTP = 21;
constexpr u_short IPPORT_TELNET = 23;
constexpr u_short IPPORT_SMTP = 25;
constexpr u_short IPPORT_TIMESERVER = 37;
constexpr u_short IPPORT_NAMESERVER = 42;
constexpr u_short IPPORT_WHOIS = 43;
constexpr u_short IPPORT_MTP = 57;
constexpr u_short IPPORT_TFTP = 69;
constexpr u_short IPPORT_RJE = 77;
constexpr u_short IPPORT_FINGER = 79;
constexpr u_short IPPORT_TTYLINK = 87;
constexpr u_short IPPORT_SUPDUP = 95;
constexpr u_short IPPORT_EXECSERVER = 512;
constexpr u_short IPPORT_LOGINSERVER = 513;
constexpr u_short IPPORT_CMDSERVER = 514;
constexpr u_short IPPORT_EFSSERVER = 520;
constexpr u_short IPPORT_BIFFUDP = 512;
constexpr u_short IPPORT_WHOSERVER = 513;
constexpr u_short IPPORT_ROUTESERVER = 520;
constexpr u_short IPPORT_RESERVED = 1024;

// Addresses (host byte order).
struct in_addr {
  u_long s_addr;  // network byte order
};
constexpr u_long INADDR_ANY = 0x00000000;
constexpr u_long INADDR_LOOPBACK = 0x7F000001;
constexpr u_long INADDR_BROADCAST = 0xFFFFFFFF;
constexpr u_long INADDR_NONE = 0xFFFFFFFF;

struct sockaddr_in {
  int16_t sin_family;
  u_short sin_port;  // network byte order
  in_addr sin_addr;
  char sin_zero[8];
};
struct sockaddr {
  u_short sa_family;
  char sa_data[14];
};
struct sockproto {
  u_short sp_family;
  u_short sp_protocol;
};
struct linger {
  u_short l_onoff;
  u_short l_linger;
};

constexpr u_int WSADESCRIPTION_LEN = 256;
constexpr u_int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  u_short iMaxSockets;
  u_short iMaxUdpDg;
  char* lpVendorInfo;
};

// IP options (level IPPROTO_IP).
constexpr int16_t IP_OPTIONS = 1;
constexpr int16_t IP_MULTICAST_IF = 2;
constexpr int16_t IP_MULTICAST_TTL = 3;
constexpr int16_t IP_MULTICAST_LOOP = 4;
constexpr int16_t IP_ADD_MEMBERSHIP = 5;
constexpr int16_t IP_DROP_MEMBERSHIP = 6;

// Socket types.
constexpr int16_t SOCK_STREAM = 1;
constexpr int16_t SOCK_DGRAM = 2;
constexpr int16_t SOCK_RAW = 3;
constexpr int16_t SOCK_RDM = 4;
constexpr int16_t SOCK_SEQPACKET = 5;

// Socket options (level SOL_SOCKET).
constexpr u_int SO_DEBUG = 0x0001;
constexpr u_int SO_ACCEPTCONN = 0x0002;
constexpr u_int SO_REUSEADDR = 0x0004;
constexpr u_int SO_KEEPALIVE = 0x0008;
constexpr u_int SO_DONTROUTE = 0x0010;
constexpr u_int SO_BROADCAST = 0x0020;
constexpr u_int SO_USELOOPBACK = 0x0040;
constexpr u_int SO_LINGER = 0x0080;
constexpr u_int SO_OOBINLINE = 0x0100;
constexpr u_int SO_DONTLINGER = static_cast<u_int>(~SO_LINGER);  // FF7Fh
constexpr u_int SO_SNDBUF = 0x1001;
constexpr u_int SO_RCVBUF = 0x1002;
constexpr u_int SO_SNDLOWAT = 0x1003;
constexpr u_int SO_RCVLOWAT = 0x1004;
constexpr u_int SO_SNDTIMEO = 0x1005;
constexpr u_int SO_RCVTIMEO = 0x1006;
constexpr u_int SO_ERROR = 0x1007;
constexpr u_int SO_TYPE = 0x1008;

// TCP options (level IPPROTO_TCP).
constexpr u_int TCP_NODELAY = 0x0001;

// Address and protocol families.
constexpr int16_t AF_UNSPEC = 0;
constexpr int16_t AF_UNIX = 1;
constexpr int16_t AF_INET = 2;
constexpr int16_t AF_IMPLINK = 3;
constexpr int16_t AF_PUP = 4;
constexpr int16_t AF_CHAOS = 5;
constexpr int16_t AF_NS = 6;
constexpr int16_t AF_ISO = 7;
constexpr int16_t AF_OSI = AF_ISO;
constexpr int16_t AF_ECMA = 8;
constexpr int16_t AF_DATAKIT = 9;
constexpr int16_t AF_CCITT = 10;
constexpr int16_t AF_SNA = 11;
constexpr int16_t AF_DECnet = 12;
constexpr int16_t AF_DLI = 13;
constexpr int16_t AF_LAT = 14;
constexpr int16_t AF_HYLINK = 15;
constexpr int16_t AF_APPLETALK = 16;
constexpr int16_t AF_NETBIOS = 17;
constexpr int16_t AF_MAX = 18;
constexpr int16_t PF_UNSPEC = AF_UNSPEC;
constexpr int16_t PF_UNIX = AF_UNIX;
constexpr int16_t PF_INET = AF_INET;
constexpr int16_t PF_MAX = AF_MAX;

constexpr int16_t SOL_SOCKET = static_cast<int16_t>(0xFFFF);
constexpr int16_t SOMAXCONN = 5;

// send / recv flags.
constexpr int16_t MSG_OOB = 0x1;
constexpr int16_t MSG_PEEK = 0x2;
constexpr int16_t MSG_DONTROUTE = 0x4;
constexpr int16_t MSG_MAXIOVLEN = 16;

// Buffer size for the asynchronous database calls.
constexpr u_int MAXGETHOSTSTRUCT = 1024;

// WSAAsyncSelect events.
constexpr int32_t FD_READ = 0x01;
constexpr int32_t FD_WRITE = 0x02;
constexpr int32_t FD_OOB = 0x04;
constexpr int32_t FD_ACCEPT = 0x08;
constexpr int32_t FD_CONNECT = 0x10;
constexpr int32_t FD_CLOSE = 0x20;

// Error codes: one list for the server, the client and the tests.
using namespace ::wsa;

// The lParam of the asynchronous replies: low word the buffer length or the
// event, high word the error.
inline LONG WSAMAKEASYNCREPLY(u_short length, u_short error) {
  return static_cast<LONG>(static_cast<DWORD>(length) | (static_cast<DWORD>(error) << 16));
}
inline LONG WSAMAKESELECTREPLY(u_short event, u_short error) {
  return WSAMAKEASYNCREPLY(event, error);
}
inline u_short WSAGETASYNCBUFLEN(LONG lParam) { return static_cast<u_short>(lParam & 0xFFFF); }
inline u_short WSAGETASYNCERROR(LONG lParam) { return static_cast<u_short>((lParam >> 16) & 0xFFFF); }
inline u_short WSAGETSELECTEVENT(LONG lParam) { return static_cast<u_short>(lParam & 0xFFFF); }
inline u_short WSAGETSELECTERROR(LONG lParam) { return static_cast<u_short>((lParam >> 16) & 0xFFFF); }

// Socket functions, ordinals 1-23.
SOCKET accept(SOCKET s, sockaddr* address, int16_t* addressLength);
int16_t bind(SOCKET s, const sockaddr* address, int16_t addressLength);
int16_t closesocket(SOCKET s);
int16_t connect(SOCKET s, const sockaddr* address, int16_t addressLength);
int16_t getpeername(SOCKET s, sockaddr* address, int16_t* addressLength);
int16_t getsockname(SOCKET s, sockaddr* address, int16_t* addressLength);
int16_t getsockopt(SOCKET s, int16_t level, int16_t option, char* value, int16_t* valueLength);
u_long htonl(u_long value);
u_short htons(u_short value);
u_long inet_addr(const char* text);
char* inet_ntoa(in_addr address);
int16_t ioctlsocket(SOCKET s, int32_t command, u_long* argument);
int16_t listen(SOCKET s, int16_t backlog);
u_long ntohl(u_long value);
u_short ntohs(u_short value);
int16_t recv(SOCKET s, char* buffer, int16_t length, int16_t flags);
int16_t recvfrom(SOCKET s, char* buffer, int16_t length, int16_t flags, sockaddr* from,
                 int16_t* fromLength);
int16_t select(int16_t ignored, fd_set* readSet, fd_set* writeSet, fd_set* exceptSet,
               const timeval* timeout);
int16_t send(SOCKET s, const char* buffer, int16_t length, int16_t flags);
int16_t sendto(SOCKET s, const char* buffer, int16_t length, int16_t flags, const sockaddr* to,
               int16_t toLength);
int16_t setsockopt(SOCKET s, int16_t level, int16_t option, const char* value,
                   int16_t valueLength);
int16_t shutdown(SOCKET s, int16_t how);
SOCKET socket(int16_t family, int16_t type, int16_t protocol);

// Database functions, ordinals 51-57.
hostent* gethostbyaddr(const char* address, int16_t length, int16_t type);
hostent* gethostbyname(const char* name);
protoent* getprotobyname(const char* name);
protoent* getprotobynumber(int16_t number);
servent* getservbyname(const char* name, const char* protocol);
servent* getservbyport(int16_t port, const char* protocol);
int16_t gethostname(char* name, int16_t length);

// Extensions, ordinals 101-116.
int16_t WSAAsyncSelect(SOCKET s, HWND window, u_int message, int32_t events);
HANDLE WSAAsyncGetHostByAddr(HWND window, u_int message, const char* address, int16_t length,
                             int16_t type, char* buffer, int16_t bufferLength);
HANDLE WSAAsyncGetHostByName(HWND window, u_int message, const char* name, char* buffer,
                             int16_t bufferLength);
HANDLE WSAAsyncGetProtoByNumber(HWND window, u_int message, int16_t number, char* buffer,
                                int16_t bufferLength);
HANDLE WSAAsyncGetProtoByName(HWND window, u_int message, const char* name, char* buffer,
                              int16_t bufferLength);
HANDLE WSAAsyncGetServByPort(HWND window, u_int message, int16_t port, const char* protocol,
                             char* buffer, int16_t bufferLength);
HANDLE WSAAsyncGetServByName(HWND window, u_int message, const char* name, const char* protocol,
                             char* buffer, int16_t bufferLength);
int16_t WSACancelAsyncRequest(HANDLE request);
FARPROC WSASetBlockingHook(FARPROC hook);
int16_t WSAUnhookBlockingHook();
int16_t WSAGetLastError();
void WSASetLastError(int16_t error);
int16_t WSACancelBlockingCall();
BOOL WSAIsBlocking();
// Supports versions 1.0 and 1.1: a request for 1.0 gets 1.0, one for 1.1 or
// above gets 1.1, one below 1.0 fails with WSAVERNOTSUPPORTED.
int16_t WSAStartup(WORD versionRequested, WSADATA* data);
int16_t WSACleanup();

}  // namespace win16

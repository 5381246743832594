// The BSD socket names of the relay client on Win32. The client's calls
// (ferry::Sockets) take and return the BSD forms; on Win32 there is no
// BSD header to take them from, and WinSock's own headers are no choice,
// since a program that uses the relay does not use the machine's WinSock.
// The numbers are the library's own (Linux's, where it has one), mapped to
// WinSock's by the calls as on Linux; types and layouts are BSD's.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

typedef uint16_t sa_family_t;
typedef uint16_t in_port_t;
typedef uint32_t in_addr_t;
typedef uint32_t socklen_t;

struct in_addr {
  in_addr_t s_addr;
};

struct sockaddr {
  sa_family_t sa_family;
  char sa_data[14];
};

struct sockaddr_in {
  sa_family_t sin_family;
  in_port_t sin_port;
  struct in_addr sin_addr;
  unsigned char sin_zero[8];
};

struct linger {
  int l_onoff;
  int l_linger;
};

struct hostent {
  char* h_name;
  char** h_aliases;
  int h_addrtype;
  int h_length;
  char** h_addr_list;
};
#define h_addr h_addr_list[0]

struct servent {
  char* s_name;
  char** s_aliases;
  int s_port;
  char* s_proto;
};

struct protoent {
  char* p_name;
  char** p_aliases;
  int p_proto;
};

#define AF_UNSPEC 0
#define AF_INET 2
#define PF_INET AF_INET
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define SOCK_NONBLOCK 0x800
#define SOCK_CLOEXEC 0x80000

#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define TCP_NODELAY 1

#define SOL_SOCKET 1
#define SO_DEBUG 1
#define SO_REUSEADDR 2
#define SO_TYPE 3
#define SO_ERROR 4
#define SO_DONTROUTE 5
#define SO_BROADCAST 6
#define SO_SNDBUF 7
#define SO_RCVBUF 8
#define SO_KEEPALIVE 9
#define SO_OOBINLINE 10
#define SO_LINGER 13
#define SO_RCVLOWAT 18
#define SO_SNDLOWAT 19
#define SO_ACCEPTCONN 30

#define MSG_OOB 0x1
#define MSG_PEEK 0x2
#define MSG_DONTROUTE 0x4
#define MSG_NOSIGNAL 0x4000

#define SHUT_RD 0
#define SHUT_WR 1
#define SHUT_RDWR 2

#define INADDR_ANY ((in_addr_t)0x00000000)
#define INADDR_LOOPBACK ((in_addr_t)0x7F000001)
#define INADDR_NONE ((in_addr_t)0xFFFFFFFF)
#define INET_ADDRSTRLEN 16

#define FIONREAD 0x541B
#define FIONBIO 0x5421
#define SIOCATMARK 0x8905

// The host lookups' error, one per thread as on Linux.
#define HOST_NOT_FOUND 1
#define TRY_AGAIN 2
#define NO_RECOVERY 3
#define NO_DATA 4
int* ferry_h_errno_location(void);
#define h_errno (*ferry_h_errno_location())

// The socket errors that the C library of Win32 has no number for.
#ifndef ESOCKTNOSUPPORT
#define ESOCKTNOSUPPORT 200
#endif
#ifndef EPFNOSUPPORT
#define EPFNOSUPPORT 201
#endif
#ifndef ESHUTDOWN
#define ESHUTDOWN 202
#endif
#ifndef ETOOMANYREFS
#define ETOOMANYREFS 203
#endif
#ifndef EHOSTDOWN
#define EHOSTDOWN 204
#endif
#ifndef EUSERS
#define EUSERS 205
#endif
#ifndef EDQUOT
#define EDQUOT 206
#endif
#ifndef ESTALE
#define ESTALE 207
#endif
#ifndef EREMOTE
#define EREMOTE 208
#endif

static inline uint16_t htons(uint16_t v) { return (uint16_t)((v >> 8) | (v << 8)); }
static inline uint16_t ntohs(uint16_t v) { return htons(v); }
static inline uint32_t htonl(uint32_t v) { return __builtin_bswap32(v); }
static inline uint32_t ntohl(uint32_t v) { return htonl(v); }

// AF_INET only: 1 done, 0 not an address, -1 another family (errno set).
int inet_pton(int family, const char* text, void* address);
const char* inet_ntop(int family, const void* address, char* text, socklen_t size);

// WinSock's error codes as the host's errno and h_errno values.
#include <netdb.h>

#include <cerrno>

#include "client/ferry_sockets.h"
#include "tcpferry/winsock_errors.h"

namespace ferry {

// Codes with a Unix namesake map to it; the WinSock-only ones near the end take a close errno.
// Several codes share a value, so the mapping cannot be turned back: EAGAIN stands for both
// WSAEPROCLIM and WSATRY_AGAIN.
int ErrnoOfWinsock(int32_t error) {
  // Without this test, success would fall to the default and become EIO.
  if (error == 0) return 0;
  switch (error) {
    case wsa::WSAEINTR:
      return EINTR;
    case wsa::WSAEBADF:
      return EBADF;
    case wsa::WSAEACCES:
      return EACCES;
    case wsa::WSAEFAULT:
      return EFAULT;
    case wsa::WSAEINVAL:
      return EINVAL;
    case wsa::WSAEMFILE:
      return EMFILE;
    case wsa::WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case wsa::WSAEINPROGRESS:
      return EINPROGRESS;
    case wsa::WSAEALREADY:
      return EALREADY;
    case wsa::WSAENOTSOCK:
      return ENOTSOCK;
    case wsa::WSAEDESTADDRREQ:
      return EDESTADDRREQ;
    case wsa::WSAEMSGSIZE:
      return EMSGSIZE;
    case wsa::WSAEPROTOTYPE:
      return EPROTOTYPE;
    case wsa::WSAENOPROTOOPT:
      return ENOPROTOOPT;
    case wsa::WSAEPROTONOSUPPORT:
      return EPROTONOSUPPORT;
    case wsa::WSAESOCKTNOSUPPORT:
      return ESOCKTNOSUPPORT;
    case wsa::WSAEOPNOTSUPP:
      return EOPNOTSUPP;
    case wsa::WSAEPFNOSUPPORT:
      return EPFNOSUPPORT;
    case wsa::WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case wsa::WSAEADDRINUSE:
      return EADDRINUSE;
    case wsa::WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case wsa::WSAENETDOWN:
      return ENETDOWN;
    case wsa::WSAENETUNREACH:
      return ENETUNREACH;
    case wsa::WSAENETRESET:
      return ENETRESET;
    case wsa::WSAECONNABORTED:
      return ECONNABORTED;
    case wsa::WSAECONNRESET:
      return ECONNRESET;
    case wsa::WSAENOBUFS:
      return ENOBUFS;
    case wsa::WSAEISCONN:
      return EISCONN;
    case wsa::WSAENOTCONN:
      return ENOTCONN;
    case wsa::WSAESHUTDOWN:
      return ESHUTDOWN;
    case wsa::WSAETOOMANYREFS:
      return ETOOMANYREFS;
    case wsa::WSAETIMEDOUT:
      return ETIMEDOUT;
    case wsa::WSAECONNREFUSED:
      return ECONNREFUSED;
    case wsa::WSAELOOP:
      return ELOOP;
    case wsa::WSAENAMETOOLONG:
      return ENAMETOOLONG;
    case wsa::WSAEHOSTDOWN:
      return EHOSTDOWN;
    case wsa::WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case wsa::WSAENOTEMPTY:
      return ENOTEMPTY;
    case wsa::WSAEPROCLIM:
      return EAGAIN;  // too many tasks
    case wsa::WSAEUSERS:
      return EUSERS;
    case wsa::WSAEDQUOT:
      return EDQUOT;
    case wsa::WSAESTALE:
      return ESTALE;
    case wsa::WSAEREMOTE:
      return EREMOTE;
    // No errno says that the network system is not ready, so it reads the same as WSAENETDOWN.
    case wsa::WSASYSNOTREADY:
      return ENETDOWN;
    case wsa::WSAVERNOTSUPPORTED:
      return EPROTONOSUPPORT;
    // No other code here gives EPIPE, so it marks a call made without a successful WSAStartup.
    case wsa::WSANOTINITIALISED:
      return EPIPE;
    // Both become ENOENT; after a host lookup, h_errno still tells them apart.
    case wsa::WSAHOST_NOT_FOUND:
    case wsa::WSANO_DATA:
      return ENOENT;
    case wsa::WSATRY_AGAIN:
      return EAGAIN;
    // An unlisted code still gives a nonzero errno, so a failure cannot pass for success.
    default:
      return EIO;
  }
}

// Meant for failed lookups only: an error of 0 would give NO_RECOVERY as well.
int HostErrorOfWinsock(int32_t error) {
  switch (error) {
    case wsa::WSAHOST_NOT_FOUND:
      return HOST_NOT_FOUND;
    case wsa::WSATRY_AGAIN:
      return TRY_AGAIN;
    case wsa::WSANO_DATA:
      return NO_DATA;
    // Errors that are not the resolver's own, such as WSAENETDOWN, end here; Lookup keeps their
    // detail in errno.
    default:
      return NO_RECOVERY;
  }
}

}  // namespace ferry

// WinSock: start-up and clean-up, the last error, the socket table and the
// blocking machinery. The socket, database and select calls build on these
// (blocking.h).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/task.h"
#include "tcpferry/platform/winsock.h"

namespace win16 {
namespace {

constexpr WORD kLowestVersion = 0x0001;   // 1.0
constexpr WORD kHighestVersion = 0x0101;  // 1.1

struct SocketEntry {
  int fd;
  bool nonBlocking;
  uint32_t owner;  // the connection it was made through (0: the task's own)
};

int16_t startups = 0;  // WSAStartup calls not yet matched by WSACleanup
int16_t lastError = 0;
bool blocking = false;
bool cancelled = false;
uint32_t blockingOwner = 0;        // the connection the blocking call was made for
const pollfd* waitFds = nullptr;   // what the blocking call waits on
size_t waitCount = 0;
std::unordered_map<SOCKET, SocketEntry> sockets;
SOCKET nextSocket = 1;

void CloseAllSockets() {
  for (auto& [number, entry] : sockets) close(entry.fd);
  sockets.clear();
}

bool BlockingCallWaitsOn(int fd) {
  for (size_t i = 0; blocking && i < waitCount; ++i) {
    if (waitFds[i].fd == fd) return true;
  }
  return false;
}

// The wait of a blocking call ends for a cancel, for the task stopping, and
// to dispatch posted messages.
bool BlockingWaitEnds() {
  return cancelled || host::QuitPending() || host::PostedPending();
}

}  // namespace

int16_t WSAStartup(WORD versionRequested, WSADATA* data) {
  BYTE major = static_cast<BYTE>(versionRequested & 0xFF);
  BYTE minor = static_cast<BYTE>(versionRequested >> 8);
  if (major < 1) return WSAVERNOTSUPPORTED;
  if (data == nullptr) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wVersion = (major == 1 && minor == 0) ? kLowestVersion : kHighestVersion;
  data->wHighVersion = kHighestVersion;
  std::snprintf(data->szDescription, sizeof data->szDescription,
                "Win16 WinSock 1.1 over host sockets");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  data->iMaxSockets = host::kMaxSockets;
  data->iMaxUdpDg = 65467;  // the largest IPv4 datagram payload
  data->lpVendorInfo = nullptr;
  ++startups;
  return 0;
}

int16_t WSACleanup() {
  if (startups == 0) {
    lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  if (blocking) {
    lastError = WSAEINPROGRESS;
    return SOCKET_ERROR;
  }
  if (--startups == 0) CloseAllSockets();
  return 0;
}

int16_t WSAGetLastError() { return lastError; }
void WSASetLastError(int16_t error) { lastError = error; }
BOOL WSAIsBlocking() { return blocking ? TRUE : FALSE; }

int16_t WSACancelBlockingCall() {
  if (startups == 0) {
    lastError = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  if (!blocking) {
    lastError = WSAEINVAL;  // no blocking call outstanding
    return SOCKET_ERROR;
  }
  cancelled = true;
  return 0;
}

int16_t __WSAFDIsSet(SOCKET socket, fd_set* set) {
  if (set == nullptr) return 0;
  // Bounded by the set's own array: the C library's FD_SETSIZE macro (1024)
  // may stand in for WinSock's 64 where the host headers were seen.
  const u_int capacity = sizeof set->fd_array / sizeof set->fd_array[0];
  for (u_int i = 0; i < set->fd_count && i < capacity; ++i) {
    if (set->fd_array[i] == socket) return 1;
  }
  return 0;
}

}  // namespace win16

namespace host {

using namespace win16;

void SetWinsockError(int16_t error) { lastError = error; }

int16_t WinsockErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EWOULDBLOCK:
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking call that would wait
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    default: return WSAEINVAL;
  }
}

int16_t FailFromErrno(int error) {
  lastError = WinsockErrorFromErrno(error);
  return SOCKET_ERROR;
}

bool WinsockReady() {
  if (startups > 0) return true;
  lastError = WSANOTINITIALISED;
  return false;
}

uint16_t AddSocket(int fd) {
  if (sockets.size() >= kMaxSockets) {
    close(fd);
    lastError = WSAEMFILE;
    return INVALID_SOCKET;
  }
  // Numbers count up, so a closed socket's number is not handed out again
  // at once (a late call on it fails instead of reaching a new socket).
  while (nextSocket == 0 || nextSocket == INVALID_SOCKET || sockets.count(nextSocket) != 0)
    nextSocket = nextSocket >= INVALID_SOCKET - 1 ? 1 : static_cast<SOCKET>(nextSocket + 1);
  SOCKET number = nextSocket++;
  sockets.emplace(number, SocketEntry{fd, false, CurrentConnection()});
  return number;
}

int SocketFd(uint16_t socket) {
  auto found = sockets.find(socket);
  if (found != sockets.end()) return found->second.fd;
  lastError = WSAENOTSOCK;
  return -1;
}

bool SocketNonBlocking(uint16_t socket) {
  auto found = sockets.find(socket);
  return found != sockets.end() && found->second.nonBlocking;
}

void SetSocketNonBlocking(uint16_t socket, bool nonBlocking) {
  auto found = sockets.find(socket);
  if (found != sockets.end()) found->second.nonBlocking = nonBlocking;
}

void RemoveSocket(uint16_t socket) {
  auto found = sockets.find(socket);
  if (found == sockets.end()) return;
  close(found->second.fd);
  sockets.erase(found);
}

BlockingCall::BlockingCall() {
  if (blocking) {
    lastError = WSAEINPROGRESS;
    return;
  }
  blocking = true;
  cancelled = false;
  blockingOwner = CurrentConnection();
  started_ = true;
}

BlockingCall::~BlockingCall() {
  if (!started_) return;
  blocking = false;
  cancelled = false;
  blockingOwner = 0;
}

namespace {

BlockingCall::Outcome ServeWhileWaiting(pollfd* fds, size_t count, int32_t timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    // The task stopping ends the call too: otherwise a server whose client
    // has gone would wait in accept or recv for ever.
    if (cancelled || QuitPending()) {
      lastError = WSAEINTR;
      return BlockingCall::kInterrupted;
    }
    int32_t left = -1;
    if (timeoutMs >= 0) {
      DWORD spent = GetTickCount() - start;
      left = spent >= static_cast<DWORD>(timeoutMs) ? 0 : timeoutMs - static_cast<int32_t>(spent);
    }
    switch (Serve(fds, count, left, BlockingWaitEnds)) {
      case ServeEnd::kReady:
        return BlockingCall::kReady;
      case ServeEnd::kTimedOut:
        return BlockingCall::kTimedOut;
      case ServeEnd::kStopped:
        DispatchPosted();
        break;
    }
  }
}

}  // namespace

BlockingCall::Outcome BlockingCall::Wait(pollfd* fds, size_t count, int32_t timeoutMs) {
  // What it waits on, while it waits: a socket closed meanwhile with the
  // connection that made it cancels the call.
  waitFds = fds;
  waitCount = count;
  Outcome outcome = ServeWhileWaiting(fds, count, timeoutMs);
  waitFds = nullptr;
  waitCount = 0;
  return outcome;
}

BlockingCall::Outcome BlockingCall::WaitFor(int fd, short events, int32_t timeoutMs) {
  pollfd one{fd, events, 0};
  return Wait(&one, 1, timeoutMs);
}

void SocketsConnectionClosed(uint32_t connection) {
  if (connection == 0) return;
  std::vector<SOCKET> owned;
  for (const auto& [number, entry] : sockets) {
    if (entry.owner == connection) owned.push_back(number);
  }
  // Closed as closesocket closes them; a blocking call waiting on one of
  // them ends (WSAEINTR) before its fd can be handed out again. The task's
  // last error stays what the other clients' calls left.
  const int16_t error = lastError;
  for (SOCKET s : owned) {
    if (BlockingCallWaitsOn(sockets[s].fd)) cancelled = true;
    closesocket(s);
  }
  lastError = error;
}

void BlockingOwnerGone(uint32_t connection) {
  if (blocking && connection != 0 && blockingOwner == connection) cancelled = true;
}

}  // namespace host

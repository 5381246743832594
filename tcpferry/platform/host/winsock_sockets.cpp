// WinSock: the socket calls, IPv4 over host sockets (host_net.h), with the
// 16-bit forms of a 1.1 stack: 16-bit socket numbers, ints and lengths, the
// two-byte int options and the 16-bit linger, WSA error codes.
//
// Blocking. Every host fd is non-blocking; a call first tries without
// waiting, and only a call on a blocking socket that has to wait claims the
// task's one blocking slot (a second one is refused with WSAEINPROGRESS)
// and waits through the blocking machinery, serving the task's other
// connections meanwhile; a cancel (or closesocket and shutdown, which cancel
// first) ends the wait with WSAEINTR. connect claims the slot before it
// starts, so that a connect refused for a busy slot has done nothing. A call
// that can finish at once is never refused: a send with room in the buffer
// goes through while another call waits in recv.
//
// Addresses: a 1.1 stack takes exactly the 16 bytes of a sockaddr_in of
// family AF_INET; any other length is WSAEFAULT, another family
// WSAEAFNOSUPPORT. An address coming back needs room for 16 bytes.
#include <cerrno>
#include <cstring>

#include "tcpferry/platform/host/blocking.h"
#include "tcpferry/platform/host/host_net.h"
#include "tcpferry/platform/host/socket_table.h"
#include "tcpferry/platform/winsock.h"

namespace win16 {
namespace {

constexpr int16_t kAddressLength = sizeof(sockaddr_in);  // 16
constexpr int16_t kMaxBacklog = SOMAXCONN;               // 1.1 stacks queue at most five
constexpr int16_t kMaxShort = 0x7FFF;

static_assert(sizeof(sockaddr_in) == 16 && sizeof(sockaddr) == 16);
static_assert(MSG_OOB == host::kNetOutOfBand && MSG_PEEK == host::kNetPeek &&
              MSG_DONTROUTE == host::kNetDontRoute);
static_assert(SOCK_STREAM == host::kNetStream && SOCK_DGRAM == host::kNetDatagram &&
              SOCK_RAW == host::kNetRaw);

int16_t Fail(int16_t error) {
  host::SetWinsockError(error);
  return SOCKET_ERROR;
}

// The host fd of an open socket; -1 with the error set.
int FdOf(SOCKET s) {
  if (!host::WinsockReady()) return -1;
  return host::SocketFd(s);
}

bool IsStream(SOCKET s) {
  host::SocketInfo info;
  return host::FindSocketInfo(s, info) && info.stream;
}

bool ReadAddress(const sockaddr* address, int16_t length, host::NetAddress& out) {
  if (address == nullptr || length != kAddressLength) {
    host::SetWinsockError(WSAEFAULT);
    return false;
  }
  sockaddr_in in;
  std::memcpy(&in, address, sizeof in);
  if (in.sin_family != AF_INET) {
    host::SetWinsockError(WSAEAFNOSUPPORT);
    return false;
  }
  out.address = in.sin_addr.s_addr;
  out.port = in.sin_port;
  return true;
}

// An address to come back: the caller's room must hold a sockaddr_in.
bool RoomForAddress(const sockaddr* address, const int16_t* length) {
  if (address == nullptr) return true;
  if (length != nullptr && *length >= kAddressLength) return true;
  host::SetWinsockError(WSAEFAULT);
  return false;
}

void WriteAddress(sockaddr* address, int16_t* length, const host::NetAddress& in) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = in.port;
  out.sin_addr.s_addr = in.address;
  std::memcpy(address, &out, sizeof out);
  *length = kAddressLength;
}

bool WouldWait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A call that may have to wait for `events`: `attempt` tries once without
// waiting (-1 with errno EAGAIN when it would have to wait).
template <typename Attempt>
long Blocking(SOCKET s, int fd, short events, Attempt attempt) {
  long result = attempt();
  if (result >= 0) return result;
  if (!WouldWait(errno) || host::SocketNonBlocking(s)) return host::FailFromErrno(errno);
  host::BlockingCall call;
  if (!call.Started()) return SOCKET_ERROR;  // WSAEINPROGRESS
  for (;;) {
    if (call.WaitFor(fd, events) != host::BlockingCall::kReady) return SOCKET_ERROR;  // WSAEINTR
    result = attempt();
    if (result >= 0) return result;
    if (!WouldWait(errno)) return host::FailFromErrno(errno);
  }
}

int16_t Transmit(SOCKET s, const char* data, int16_t length, int16_t flags,
                 const host::NetAddress* to) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (data == nullptr && length > 0) return Fail(WSAEFAULT);
  const size_t total = static_cast<size_t>(length);
  long first = host::NetSend(fd, data, total, flags, to);
  if (first < 0 && !WouldWait(errno)) return host::FailFromErrno(errno);
  if (first >= 0) host::NoteConnected(s);
  size_t sent = first > 0 ? static_cast<size_t>(first) : 0;
  // A datagram goes whole or not at all; a stream on a non-blocking socket
  // takes what fits.
  if (first >= 0 && (sent == total || host::SocketNonBlocking(s) || !IsStream(s)))
    return static_cast<int16_t>(sent);
  if (host::SocketNonBlocking(s)) {
    host::ReenableAsync(s, host::kAsyncWrite);
    return host::FailFromErrno(EWOULDBLOCK);
  }
  // A blocking send hands over all of it, waiting for room. Interrupted
  // after a part went, it reports that part.
  host::BlockingCall call;
  if (!call.Started()) return sent > 0 ? static_cast<int16_t>(sent) : SOCKET_ERROR;
  while (first < 0 || sent < total) {
    if (call.WaitFor(fd, host::NetOutputEvents()) != host::BlockingCall::kReady)
      return sent > 0 ? static_cast<int16_t>(sent) : SOCKET_ERROR;
    first = host::NetSend(fd, data + sent, total - sent, flags, to);
    if (first < 0) {
      if (WouldWait(errno)) continue;
      return sent > 0 ? static_cast<int16_t>(sent) : host::FailFromErrno(errno);
    }
    sent += static_cast<size_t>(first);
  }
  return static_cast<int16_t>(sent);
}

int16_t Receive(SOCKET s, char* buffer, int16_t length, int16_t flags, sockaddr* from,
                int16_t* fromLength) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (length < 0) return Fail(WSAEINVAL);
  if (buffer == nullptr && length > 0) return Fail(WSAEFAULT);
  const bool stream = IsStream(s);
  // A stream names no source: from and its length are not looked at.
  if (stream) from = nullptr;
  if (!RoomForAddress(from, fromLength)) return SOCKET_ERROR;
  const int32_t reenabled = (flags & MSG_OOB) ? host::kAsyncOutOfBand : host::kAsyncRead;
  // Nothing asked of a stream: nothing to wait for.
  if (length == 0 && stream) {
    host::ReenableAsync(s, reenabled);
    return 0;
  }
  host::NetAddress source;
  bool sourceKnown = false;
  bool truncated = false;
  long n = Blocking(s, fd, host::NetInputEvents(), [&] {
    return host::NetReceive(fd, buffer, static_cast<size_t>(length), flags, &source, &sourceKnown,
                            &truncated);
  });
  host::ReenableAsync(s, reenabled);
  if (n < 0) return SOCKET_ERROR;
  if (stream) host::NoteConnected(s);
  // The buffer holds what fitted of the datagram; the rest is lost.
  if (truncated && !stream) return Fail(WSAEMSGSIZE);
  if (from != nullptr && sourceKnown) WriteAddress(from, fromLength, source);
  return static_cast<int16_t>(n);
}

// The 16-bit int options of the socket level and their host names.
bool IntOption(int16_t level, int16_t option, host::NetOption& name) {
  if (level == IPPROTO_TCP) {
    if (static_cast<u_int>(option) != TCP_NODELAY) return false;
    name = host::NetOption::kNoDelay;
    return true;
  }
  if (level != SOL_SOCKET) return false;
  switch (static_cast<u_int>(option)) {
    case SO_DEBUG: name = host::NetOption::kDebug; return true;
    case SO_ACCEPTCONN: name = host::NetOption::kAcceptConnections; return true;
    case SO_REUSEADDR: name = host::NetOption::kReuseAddress; return true;
    case SO_KEEPALIVE: name = host::NetOption::kKeepAlive; return true;
    case SO_DONTROUTE: name = host::NetOption::kDontRoute; return true;
    case SO_BROADCAST: name = host::NetOption::kBroadcast; return true;
    case SO_OOBINLINE: name = host::NetOption::kOutOfBandInline; return true;
    case SO_SNDBUF: name = host::NetOption::kSendBuffer; return true;
    case SO_RCVBUF: name = host::NetOption::kReceiveBuffer; return true;
    case SO_ERROR: name = host::NetOption::kError; return true;
    case SO_TYPE: name = host::NetOption::kType; return true;
    default: return false;  // SO_USELOOPBACK, the low-water marks and time-outs: not in 1.1
  }
}

bool IsSocketOption(int16_t level, int16_t option, u_int which) {
  return level == SOL_SOCKET && static_cast<u_int>(option) == which;
}

int16_t ToShort(int value) {
  if (value > kMaxShort) return kMaxShort;  // a 16-bit int holds no more
  if (value < -kMaxShort - 1) return -kMaxShort - 1;
  return static_cast<int16_t>(value);
}

int16_t ReadShort(const char* value) {
  int16_t v;
  std::memcpy(&v, value, sizeof v);
  return v;
}

void WriteShort(char* value, int16_t v) { std::memcpy(value, &v, sizeof v); }

int ToggleLinger(int fd, bool lingerOn) {
  int on = 0;
  int seconds = 0;
  if (host::NetGetLinger(fd, &on, &seconds) != 0) return -1;
  return host::NetSetLinger(fd, lingerOn ? 1 : 0, seconds);
}

}  // namespace

SOCKET socket(int16_t family, int16_t type, int16_t protocol) {
  if (!host::WinsockReady()) return INVALID_SOCKET;
  if (family != AF_INET) {
    host::SetWinsockError(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = host::NetSocket(type, protocol);
  if (fd < 0) {
    host::FailFromErrno(errno);
    return INVALID_SOCKET;
  }
  SOCKET s = host::AddSocket(fd);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;  // WSAEMFILE, fd closed
  host::TrackSocket(s, fd, type == SOCK_STREAM, false, 0);
  return s;
}

int16_t bind(SOCKET s, const sockaddr* address, int16_t length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  host::NetAddress local;
  if (!ReadAddress(address, length, local)) return SOCKET_ERROR;
  if (host::NetBind(fd, local) != 0) return host::FailFromErrno(errno);
  return 0;
}

int16_t connect(SOCKET s, const sockaddr* address, int16_t length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  host::NetAddress peer;
  if (!ReadAddress(address, length, peer)) return SOCKET_ERROR;
  if (!IsStream(s)) {
    // A datagram socket only takes its default peer.
    if (host::NetConnect(fd, peer) != 0) return host::FailFromErrno(errno);
    host::NoteConnectStarted(s);
    return 0;
  }
  if (host::SocketNonBlocking(s)) {
    // FD_CONNECT is due once the connect has been made (not before: the
    // socket would look like a connect that failed).
    host::NoteConnectStarted(s);
    int made = host::NetConnect(fd, peer);
    int error = errno;
    if (made == 0 || error == EINPROGRESS) host::AsyncConnectStarted(s);
    if (made != 0) return host::FailFromErrno(error);  // EINPROGRESS: WSAEWOULDBLOCK
    host::NoteConnected(s);
    return 0;
  }
  host::BlockingCall call;
  if (!call.Started()) return SOCKET_ERROR;
  host::NoteConnectStarted(s);
  if (host::NetConnect(fd, peer) == 0) {
    host::NoteConnected(s);
    return 0;
  }
  if (errno != EINPROGRESS) return host::FailFromErrno(errno);
  for (;;) {
    // Cancelled, the connect goes on without anyone waiting for it.
    if (call.WaitFor(fd, host::NetOutputEvents()) != host::BlockingCall::kReady)
      return SOCKET_ERROR;
    if (host::NetStreamPhase(fd) == host::NetPhase::kConnecting) continue;
    int error = host::NetPendingError(fd);
    if (error == 0 && host::NetStreamPhase(fd) != host::NetPhase::kConnected) error = ECONNREFUSED;
    if (error != 0) return host::FailFromErrno(error);
    host::NoteConnected(s);
    return 0;
  }
}

int16_t listen(SOCKET s, int16_t backlog) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  // A 1.1 stack listens only on a bound socket (the host would bind one).
  host::NetAddress local;
  if (host::NetSocketName(fd, &local) != 0) return host::FailFromErrno(errno);
  if (local.port == 0) return Fail(WSAEINVAL);
  if (backlog < 1) backlog = 1;
  if (backlog > kMaxBacklog) backlog = kMaxBacklog;
  if (host::NetListen(fd, backlog) != 0) return host::FailFromErrno(errno);
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* address, int16_t* length) {
  int fd = FdOf(s);
  if (fd < 0) return INVALID_SOCKET;
  if (!RoomForAddress(address, length)) return INVALID_SOCKET;
  host::NetAddress peer;
  long made = Blocking(s, fd, host::NetInputEvents(),
                       [&] { return static_cast<long>(host::NetAccept(fd, &peer)); });
  host::ReenableAsync(s, host::kAsyncAccept);
  if (made < 0) return INVALID_SOCKET;
  int newFd = static_cast<int>(made);
  SOCKET accepted = host::AddSocket(newFd);
  if (accepted == INVALID_SOCKET) return INVALID_SOCKET;  // WSAEMFILE, fd closed
  // The new socket has the listening socket's properties, its blocking
  // mode and WSAAsyncSelect registration among them.
  host::SetSocketNonBlocking(accepted, host::SocketNonBlocking(s));
  host::TrackSocket(accepted, newFd, true, true, s);
  if (address != nullptr) WriteAddress(address, length, peer);
  return accepted;
}

int16_t send(SOCKET s, const char* buffer, int16_t length, int16_t flags) {
  return Transmit(s, buffer, length, flags, nullptr);
}

int16_t sendto(SOCKET s, const char* buffer, int16_t length, int16_t flags, const sockaddr* to,
               int16_t toLength) {
  if (FdOf(s) < 0) return SOCKET_ERROR;
  // On a stream the destination is not looked at.
  if (IsStream(s)) return Transmit(s, buffer, length, flags, nullptr);
  host::NetAddress destination;
  if (!ReadAddress(to, toLength, destination)) return SOCKET_ERROR;
  return Transmit(s, buffer, length, flags, &destination);
}

int16_t recv(SOCKET s, char* buffer, int16_t length, int16_t flags) {
  return Receive(s, buffer, length, flags, nullptr, nullptr);
}

int16_t recvfrom(SOCKET s, char* buffer, int16_t length, int16_t flags, sockaddr* from,
                 int16_t* fromLength) {
  return Receive(s, buffer, length, flags, from, fromLength);
}

int16_t getpeername(SOCKET s, sockaddr* address, int16_t* length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (address == nullptr || !RoomForAddress(address, length)) return Fail(WSAEFAULT);
  host::NetAddress peer;
  if (host::NetPeerName(fd, &peer) != 0) return host::FailFromErrno(errno);
  WriteAddress(address, length, peer);
  return 0;
}

int16_t getsockname(SOCKET s, sockaddr* address, int16_t* length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (address == nullptr || !RoomForAddress(address, length)) return Fail(WSAEFAULT);
  host::NetAddress local;
  if (host::NetSocketName(fd, &local) != 0) return host::FailFromErrno(errno);
  if (local.port == 0 && local.address == 0) return Fail(WSAEINVAL);  // not bound
  WriteAddress(address, length, local);
  return 0;
}

int16_t getsockopt(SOCKET s, int16_t level, int16_t option, char* value, int16_t* length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (value == nullptr || length == nullptr) return Fail(WSAEFAULT);
  if (IsSocketOption(level, option, SO_LINGER)) {
    if (*length < static_cast<int16_t>(sizeof(linger))) return Fail(WSAEFAULT);
    int on = 0;
    int seconds = 0;
    if (host::NetGetLinger(fd, &on, &seconds) != 0) return host::FailFromErrno(errno);
    linger answer{static_cast<u_short>(on != 0 ? 1 : 0),
                  static_cast<u_short>(seconds > 0xFFFF ? 0xFFFF : seconds)};
    std::memcpy(value, &answer, sizeof answer);
    *length = sizeof answer;
    return 0;
  }
  if (*length < static_cast<int16_t>(sizeof(int16_t))) return Fail(WSAEFAULT);
  int answer = 0;
  host::NetOption name;
  if (IsSocketOption(level, option, SO_DONTLINGER)) {
    int seconds = 0;
    if (host::NetGetLinger(fd, &answer, &seconds) != 0) return host::FailFromErrno(errno);
    answer = answer == 0 ? 1 : 0;
  } else if (IntOption(level, option, name)) {
    if (host::NetGetOption(fd, name, &answer) != 0) return host::FailFromErrno(errno);
    if (name == host::NetOption::kError) answer = host::WinsockErrorFromErrno(answer);
  } else {
    return Fail(WSAENOPROTOOPT);
  }
  WriteShort(value, ToShort(answer));
  *length = sizeof(int16_t);
  return 0;
}

int16_t setsockopt(SOCKET s, int16_t level, int16_t option, const char* value, int16_t length) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (value == nullptr) return Fail(WSAEFAULT);
  if (IsSocketOption(level, option, SO_LINGER)) {
    if (length < static_cast<int16_t>(sizeof(linger))) return Fail(WSAEFAULT);
    linger asked;
    std::memcpy(&asked, value, sizeof asked);
    if (host::NetSetLinger(fd, asked.l_onoff != 0 ? 1 : 0, asked.l_linger) != 0)
      return host::FailFromErrno(errno);
    return 0;
  }
  if (length < static_cast<int16_t>(sizeof(int16_t))) return Fail(WSAEFAULT);
  int16_t asked = ReadShort(value);
  host::NetOption name;
  if (IsSocketOption(level, option, SO_DONTLINGER)) {
    if (ToggleLinger(fd, asked == 0) != 0) return host::FailFromErrno(errno);
    return 0;
  }
  if (!IntOption(level, option, name)) return Fail(WSAENOPROTOOPT);
  if (host::NetSetOption(fd, name, asked) != 0) return host::FailFromErrno(errno);
  return 0;
}

int16_t ioctlsocket(SOCKET s, int32_t command, u_long* argument) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (argument == nullptr) return Fail(WSAEFAULT);
  switch (command) {
    case FIONBIO:
      // A socket with WSAAsyncSelect events stays non-blocking.
      if (*argument == 0 && host::AsyncRegistered(s)) return Fail(WSAEINVAL);
      host::SetSocketNonBlocking(s, *argument != 0);
      return 0;
    case FIONREAD: {
      uint32_t available = 0;
      if (host::NetAvailable(fd, &available) != 0) return host::FailFromErrno(errno);
      *argument = available;
      return 0;
    }
    case SIOCATMARK:
      // TRUE while no out-of-band data waits to be read.
      if (!IsStream(s)) return Fail(WSAEINVAL);
      *argument = host::NetPollNow(fd).urgent ? 0 : 1;
      return 0;
    default:
      return Fail(WSAEINVAL);
  }
}

int16_t shutdown(SOCKET s, int16_t how) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  if (how < 0 || how > 2) return Fail(WSAEINVAL);
  if (host::NetShutdown(fd, how) != 0) return host::FailFromErrno(errno);
  return 0;
}

int16_t closesocket(SOCKET s) {
  int fd = FdOf(s);
  if (fd < 0) return SOCKET_ERROR;
  // A linger with a time-out would make the host's close wait for the
  // peer, holding up the whole task and every client of it: the close
  // is made graceful instead, and what is unsent still goes out.
  int on = 0;
  int seconds = 0;
  if (host::NetGetLinger(fd, &on, &seconds) == 0 && on != 0 && seconds > 0)
    host::NetSetLinger(fd, 0, 0);
  host::ForgetSocket(s);
  host::RemoveSocket(s);
  return 0;
}

// --- Byte order and address text (not relayed; for the task's own use) ---

// Network byte order is big-endian; the values here are the machine's own.
u_long htonl(u_long value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return value;
#else
  return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
#endif
}
u_short htons(u_short value) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return value;
#else
  return static_cast<u_short>((value >> 8) | (value << 8));
#endif
}
u_long ntohl(u_long value) { return htonl(value); }
u_short ntohs(u_short value) { return htons(value); }

u_long inet_addr(const char* text) {
  // Dotted forms a.b.c.d, a.b.c, a.b and a, each part decimal, octal (0...)
  // or hexadecimal (0x...), as the BSD routine reads them.
  if (text == nullptr) return INADDR_NONE;
  u_long parts[4];
  int count = 0;
  const char* p = text;
  for (;;) {
    if (count == 4) return INADDR_NONE;
    u_long base = 10;
    if (*p == '0') {
      base = 8;
      ++p;
      if (*p == 'x' || *p == 'X') {
        base = 16;
        ++p;
      }
    }
    u_long value = 0;
    bool digits = base == 8;  // a lone 0 is a digit
    for (;; ++p) {
      u_long digit;
      if (*p >= '0' && *p <= '9') {
        digit = static_cast<u_long>(*p - '0');
      } else if (base == 16 && ((*p | 0x20) >= 'a' && (*p | 0x20) <= 'f')) {
        digit = static_cast<u_long>((*p | 0x20) - 'a' + 10);
      } else {
        break;
      }
      if (digit >= base || value > (0xFFFFFFFFu - digit) / base) return INADDR_NONE;
      value = value * base + digit;
      digits = true;
    }
    if (!digits) return INADDR_NONE;
    parts[count++] = value;
    if (*p != '.') break;
    ++p;
  }
  if (*p != '\0' && *p != ' ') return INADDR_NONE;
  u_long address;
  switch (count) {
    case 1:
      address = parts[0];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return INADDR_NONE;
      address = (parts[0] << 24) | parts[1];
      break;
    case 3:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return INADDR_NONE;
      address = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      for (int i = 0; i < 4; ++i) {
        if (parts[i] > 0xFF) return INADDR_NONE;
      }
      address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  // Network byte order, as it lies in memory.
  u_long stored;
  uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                      static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
  std::memcpy(&stored, bytes, sizeof stored);
  return stored;
}

char* inet_ntoa(in_addr address) {
  // One buffer per task, as the stack has it.
  static char text[16];
  uint8_t bytes[4];
  std::memcpy(bytes, &address.s_addr, sizeof bytes);
  char* p = text;
  for (int i = 0; i < 4; ++i) {
    unsigned value = bytes[i];
    if (value >= 100) *p++ = static_cast<char>('0' + value / 100);
    if (value >= 10) *p++ = static_cast<char>('0' + value / 10 % 10);
    *p++ = static_cast<char>('0' + value % 10);
    *p++ = i < 3 ? '.' : '\0';
  }
  return text;
}

}  // namespace win16

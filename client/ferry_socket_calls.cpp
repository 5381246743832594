// The socket calls: socket, bind, connect, listen, accept, send, sendto,
// recv, recvfrom, the name, option and ioctl calls, shutdown, close and
// WSAAsyncSelect, each from the host's forms to its request block and back.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "client/ferry_call_blocks.h"
#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"
#include "tcpferry/winsock_errors.h"

namespace ferry {
namespace {

// The block of a call on a socket and one value: listen's backlog,
// shutdown's how.
Block SocketAndValue(call::Index index, int s, uint32_t value) {
  // The code below uses listen's offsets for both calls, so a shutdown layout that drifted away
  // would send its value to the wrong place. This stops the build instead.
  static_assert(call::listen::kSocket == call::shutdown::kSocket &&
                    call::listen::kBacklog == call::shutdown::kHow,
                "listen and shutdown have one layout");
  Block block(index);
  block.U32(call::listen::kSocket, static_cast<uint32_t>(s)).U32(call::listen::kBacklog, value);
  return block;
}

// The 16-byte sockaddr of WinSock from the caller's: family AF_INET only.
bool WinsockAddress(const sockaddr* address, socklen_t length, uint8_t out[kSockaddrSize]) {
  // A length below sizeof(sockaddr_in) is refused so that the copy below cannot read past the
  // caller's address. A longer one is accepted, and its extra bytes are ignored.
  if (address == nullptr || length < static_cast<socklen_t>(sizeof(sockaddr_in))) {
    errno = EINVAL;
    return false;
  }
  sockaddr_in in;
  // Copied, not cast, so the caller's address needs no particular alignment.
  std::memcpy(&in, address, sizeof in);
  if (in.sin_family != AF_INET) {
    errno = EAFNOSUPPORT;
    return false;
  }
  // Clearing all 16 bytes gives the family its zero high byte and leaves the last 8 bytes zero, as
  // nothing below writes them.
  std::memset(out, 0, kSockaddrSize);
  out[0] = AF_INET;  // a little-endian 16-bit family
  // Port and address are in network byte order on both sides and are copied unswapped: port 80
  // stays 00 50.
  std::memcpy(out + 2, &in.sin_port, 2);
  std::memcpy(out + 4, &in.sin_addr, 4);
  return true;
}

// bind's and connect's block: the socket, WinSock's 16-byte address and
// its length; none (errno set) when the address is not one WinSock takes.
std::optional<Block> AddressBlock(call::Index index, int s, const sockaddr* address,
                                  socklen_t length) {
  namespace field = call::socket_address;
  uint8_t name[kSockaddrSize];
  // WinsockAddress has set errno by now, so the callers return a plain -1 without setting it
  // again.
  if (!WinsockAddress(address, length, name)) return std::nullopt;
  Block block(index);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .Bytes(field::kAddress, name, sizeof name)
      .U32(field::kAddressLength, sizeof name);
  return block;
}

// A WinSock sockaddr back into the caller's room, cut to it as BSD does.
void HostAddress(const uint8_t* winsock, sockaddr* address, socklen_t* length) {
  // A caller that wants no address passes null for either pointer, and then nothing is written.
  if (address == nullptr || length == nullptr) return;
  sockaddr_in in{};
  // The family is put together from its low byte first: bytes 02 00 give 2.
  in.sin_family = static_cast<sa_family_t>(winsock[0] | (winsock[1] << 8));
  std::memcpy(&in.sin_port, winsock + 2, 2);
  std::memcpy(&in.sin_addr, winsock + 4, 4);
  // The room given limits the copy, while the length handed back is the full size. A caller with
  // room for 8 bytes gets 8 bytes and the length 16, and so can tell that the address was cut.
  std::memcpy(address, &in, std::min<size_t>(*length, sizeof in));
  *length = sizeof in;
}

// send and recv flags: MSG_OOB, MSG_PEEK and MSG_DONTROUTE have WinSock's
// bits; MSG_NOSIGNAL means nothing here (no signal is ever raised).
bool WinsockFlags(int flags, uint32_t& out) {
  flags &= ~MSG_NOSIGNAL;
  // Any other flag, such as MSG_DONTWAIT, is an error and is not dropped silently, since the
  // caller would otherwise count on behaviour it does not get. `out` is written only on success.
  if ((flags & ~(MSG_OOB | MSG_PEEK | MSG_DONTROUTE)) != 0) {
    errno = EINVAL;
    return false;
  }
  out = static_cast<uint32_t>(flags);
  return true;
}

// An option as it goes into the request block. `linger` marks the one whose value is a struct of
// two ints; the others carry a single int.
struct OptionName {
  uint32_t level;
  uint32_t option;
  bool linger;
};

// Turns the host's level and option into the numbers sent to the relay. False means that there is
// no counterpart, which both callers report as ENOPROTOOPT before anything is sent.
bool WinsockOption(int level, int name, OptionName& out) {
  // The socket level is filled in first, so most cases below set only the option number.
  out = {kWsSolSocket, 0, false};
  if (level == IPPROTO_TCP) {
    if (name != TCP_NODELAY) return false;
    out = {kWsIpprotoTcp, 0x0001, false};
    return true;
  }
  if (level != SOL_SOCKET) return false;
  // The host's option numbers need not equal those sent (Linux commonly has 2 for SO_REUSEADDR,
  // where 4 is sent), so each option is mapped by name and none is passed through.
  switch (name) {
    case SO_DEBUG:
      out.option = 0x0001;
      return true;
    case SO_ACCEPTCONN:
      out.option = 0x0002;
      return true;
    case SO_REUSEADDR:
      out.option = 0x0004;
      return true;
    case SO_KEEPALIVE:
      out.option = 0x0008;
      return true;
    case SO_DONTROUTE:
      out.option = 0x0010;
      return true;
    case SO_BROADCAST:
      out.option = 0x0020;
      return true;
    // The only case that sets the linger mark, which makes getsockopt and setsockopt use the
    // two-value layout.
    case SO_LINGER:
      out = {kWsSolSocket, kWsSoLinger, true};
      return true;
    case SO_OOBINLINE:
      out.option = 0x0100;
      return true;
    case SO_SNDBUF:
      out.option = 0x1001;
      return true;
    case SO_RCVBUF:
      out.option = 0x1002;
      return true;
    case SO_SNDLOWAT:
      out.option = 0x1003;
      return true;
    case SO_RCVLOWAT:
      out.option = 0x1004;
      return true;
    case SO_ERROR:
      out.option = 0x1007;
      return true;
    case SO_TYPE:
      out.option = 0x1008;
      return true;
    default:
      return false;  // SO_RCVTIMEO and the like take a timeval the stack has not
  }
}

}  // namespace

// --- Socket calls ---

int Sockets::socket(int domain, int type, int protocol) try {
  if (domain != AF_INET) return Failed(EAFNOSUPPORT);
  const bool nonBlocking = (type & SOCK_NONBLOCK) != 0;
  // Linux packs these two flags into the type, so they are taken out before it is sent:
  // SOCK_STREAM | SOCK_NONBLOCK goes as SOCK_STREAM. SOCK_CLOEXEC has no further effect, as the
  // result is no host descriptor.
  type &= ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
  Block block(call::kSocket);
  block.U32(call::socket::kFamily, AF_INET)
      .U32(call::socket::kType, static_cast<uint32_t>(type))
      .U32(call::socket::kProtocol, static_cast<uint32_t>(protocol));
  Outcome out = Relay(call::kSocket, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  int s = out.result;
  if (nonBlocking) {
    int on = 1;
    // Non-blocking mode takes a second relayed call. ioctl and close here are this class's own
    // members, not the host's functions.
    if (ioctl(s, FIONBIO, &on) != 0) {
      // errno is saved before close, which can fail too and overwrite it. The socket is closed
      // because the caller never learns its number and could not close it.
      int error = errno;
      close(s);
      return Failed(error);
    }
  }
  return s;
}
// The handler of the function try block: it covers the whole body, so a transport exception from
// Relay or from a nested call ends in the -1 given here.
FERRY_TRANSPORT_GUARD(-1)

int Sockets::bind(int s, const sockaddr* address, socklen_t length) try {
  std::optional<Block> block = AddressBlock(call::kBind, s, address, length);
  if (!block) return -1;
  return StatusCall(call::kBind, block->bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::connect(int s, const sockaddr* address, socklen_t length) try {
  std::optional<Block> block = AddressBlock(call::kConnect, s, address, length);
  if (!block) return -1;
  for (int pause = 200;; pause = std::min(pause * 2, 20000)) {
    Outcome out = Relay(call::kConnect, block->bytes());
    if (!out.failed) return 0;
    // A connect cancelled under way goes on in the stack: wait for its end.
    if (out.interrupted && out.error == wsa::WSAEISCONN) return 0;
    if (out.interrupted && out.error == wsa::WSAEALREADY) {
      Pause(pause);
      continue;
    }
    // A non-blocking connect under way says so as BSD does.
    return Failed(out.error == wsa::WSAEWOULDBLOCK ? EINPROGRESS : ErrnoOfWinsock(out.error));
  }
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::listen(int s, int backlog) try {
  return StatusCall(call::kListen,
                    SocketAndValue(call::kListen, s, static_cast<uint32_t>(backlog)).bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::accept(int s, sockaddr* address, socklen_t* length) try {
  namespace field = call::socket_address;
  // Both pointers are needed to hand an address back; with either one null, accept asks for none
  // and sends an address length of 0.
  const bool wantsAddress = address != nullptr && length != nullptr;
  Block block(call::kAccept);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kAddressLength, wantsAddress ? kSockaddrSize : 0);
  Outcome out = Relay(call::kAccept, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  // The size is checked before the fields are read at their fixed offsets.
  if (out.reply.size() != field::kSize) return Failed(EIO);
  if (wantsAddress) HostAddress(out.reply.data() + field::kAddress, address, length);
  // The new socket is in the reply's socket field, the same field that carried the listening
  // socket in the request. out.result is only the reply's handle.
  return static_cast<int>(U32(out.reply, field::kSocket));
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::send(int s, const void* data, size_t size, int flags) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  size_t sent = 0;
  // The test comes last so that a send of 0 bytes still makes one call and reports its error, if
  // there is one.
  do {
    // With the limit of 32767 bytes a send of 70000 goes as 32767, 32767 and 4466.
    size_t piece = std::min(size - sent, kMaxSendPiece);
    Block block(call::kSend);
    block.U32(call::send::kSocket, static_cast<uint32_t>(s))
        .U32(call::send::kLength, static_cast<uint32_t>(piece))
        .U32(call::send::kFlags, winsockFlags);
    Outcome out = Relay(call::kSend, block.bytes(), bytes + sent, piece);
    // Once some bytes have gone, their count is returned and not the error, so that the caller
    // does not send them twice.
    if (out.failed)
      return sent > 0 ? static_cast<ssize_t>(sent) : Failed(ErrnoOfWinsock(out.error));
    sent += static_cast<size_t>(out.result);
    // A part: the socket is non-blocking, or the call was interrupted.
    if (static_cast<size_t>(out.result) < piece) break;
  } while (sent < size);
  return static_cast<ssize_t>(sent);
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::sendto(int s, const void* data, size_t size, int flags, const sockaddr* to,
                        socklen_t toLength) try {
  // Without a destination this is a plain send, so it may go in several pieces; with one, the data
  // goes in a single call or not at all.
  if (to == nullptr) return send(s, data, size, flags);
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::sendto;
  uint8_t name[kSockaddrSize];
  if (!WinsockAddress(to, toLength, name)) return -1;
  if (size > kMaxSendPiece) return Failed(EMSGSIZE);  // one datagram, one call
  Block block(call::kSendTo);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(size))
      .U32(field::kFlags, winsockFlags)
      .Bytes(field::kAddress, name, sizeof name)
      .U32(field::kAddressLength, sizeof name);
  Outcome out = Relay(call::kSendTo, block.bytes(), data, size);
  return out.failed ? Failed(ErrnoOfWinsock(out.error)) : out.result;
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::recv(int s, void* buffer, size_t size, int flags) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::recv;
  Block block(call::kRecv);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(std::min<size_t>(size, call::kMaxReceive)))
      .U32(field::kFlags, winsockFlags);
  Outcome out = Relay(call::kRecv, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  // This must come before the size check: Relay fetches no block for result 0, so the empty reply
  // would be taken for a broken one and give EIO.
  if (out.result == 0) return 0;  // the peer has closed
  // The first test keeps the unsigned subtraction in the second from wrapping on a short reply.
  // The data must then be exactly as long as the reply's own count says.
  if (out.reply.size() < field::kReplyData ||
      out.reply.size() - field::kReplyData != U32(out.reply, field::kReplyCount))
    return Failed(EIO);
  // The caller's size limits the copy too, so a reply longer than asked for cannot overrun the
  // buffer.
  size_t n = std::min(out.reply.size() - field::kReplyData, size);
  std::memcpy(buffer, out.reply.data() + field::kReplyData, n);
  return static_cast<ssize_t>(n);
}
FERRY_TRANSPORT_GUARD(-1)

ssize_t Sockets::recvfrom(int s, void* buffer, size_t size, int flags, sockaddr* from,
                          socklen_t* fromLength) try {
  uint32_t winsockFlags = 0;
  if (!WinsockFlags(flags, winsockFlags)) return -1;
  namespace field = call::recvfrom;
  Block block(call::kRecvFrom);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLength, static_cast<uint32_t>(std::min<size_t>(size, call::kMaxReceive)))
      .U32(field::kFlags, winsockFlags)
      .U32(field::kRoom, kSockaddrSize);
  Outcome out = Relay(call::kRecvFrom, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  // No reply block comes with result 0, so `from` and `fromLength` stay as the caller left them.
  if (out.result == 0) return 0;
  if (out.reply.size() < field::kReplyData ||
      out.reply.size() - field::kReplyData != U32(out.reply, field::kReplyCount))
    return Failed(EIO);
  size_t n = std::min(out.reply.size() - field::kReplyData, size);
  std::memcpy(buffer, out.reply.data() + field::kReplyData, n);
  // The address was asked for even if the caller wants none; HostAddress then writes nothing.
  HostAddress(out.reply.data() + field::kReplyAddress, from, fromLength);
  return static_cast<ssize_t>(n);
}
FERRY_TRANSPORT_GUARD(-1)

// getpeername and getsockname: the same block, the address back.
int Sockets::NameCall(call::Index index, int s, sockaddr* address, socklen_t* length) try {
  namespace field = call::socket_address;
  // Null is an error here, unlike in accept, because the address is all that these calls return.
  if (address == nullptr || length == nullptr) return Failed(EFAULT);
  Block block(index);
  // The full 16 bytes are asked for whatever the caller's room; HostAddress does the cutting.
  block.U32(field::kSocket, static_cast<uint32_t>(s)).U32(field::kAddressLength, kSockaddrSize);
  Outcome out = Relay(index, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  HostAddress(out.reply.data() + field::kAddress, address, length);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::getpeername(int s, sockaddr* address, socklen_t* length) {
  // NameCall has its own try block, so these two wrappers need none.
  return NameCall(call::kGetPeerName, s, address, length);
}

int Sockets::getsockname(int s, sockaddr* address, socklen_t* length) {
  return NameCall(call::kGetSockName, s, address, length);
}

int Sockets::getsockopt(int s, int level, int name, void* value, socklen_t* length) try {
  if (value == nullptr || length == nullptr) return Failed(EFAULT);
  OptionName option;
  if (!WinsockOption(level, name, option)) return Failed(ENOPROTOOPT);
  const socklen_t needed = option.linger ? sizeof(linger) : sizeof(int);
  // A buffer too small for the whole value is refused, not filled in part. A larger one is
  // accepted, and its length comes back as the size written.
  if (*length < needed) return Failed(EINVAL);
  namespace field = call::getsockopt;
  Block block(call::kGetSockOpt);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLevel, option.level)
      .U32(field::kOption, option.option)
      .U32(field::kLength, option.linger ? call::linger_value::kSize : 4);
  Outcome out = Relay(call::kGetSockOpt, block.bytes());
  if (out.failed) return Failed(ErrnoOfWinsock(out.error));
  if (out.reply.size() != field::kSize) return Failed(EIO);
  if (option.linger) {
    // Two 32-bit values: on/off, then the seconds.
    linger answer{static_cast<int>(U32(out.reply, field::kValue + call::linger_value::kOnOff)),
                  static_cast<int>(U32(out.reply, field::kValue + call::linger_value::kSeconds))};
    std::memcpy(value, &answer, sizeof answer);
  } else {
    // The stack's two-byte int, in the first two bytes of the field.
    int answer = static_cast<int16_t>(U16(out.reply, field::kValue));
    // The pending error is a WinSock code and is mapped to errno. The level is tested too, because
    // option numbers have a meaning only within their level.
    if (name == SO_ERROR && level == SOL_SOCKET) answer = ErrnoOfWinsock(answer);
    std::memcpy(value, &answer, sizeof answer);
  }
  *length = needed;
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::setsockopt(int s, int level, int name, const void* value, socklen_t length) try {
  if (value == nullptr) return Failed(EFAULT);
  OptionName option;
  if (!WinsockOption(level, name, option)) return Failed(ENOPROTOOPT);
  namespace field = call::setsockopt;
  Block block(call::kSetSockOpt);
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kLevel, option.level)
      .U32(field::kOption, option.option);
  if (option.linger) {
    // Both length checks come before the copy, so it never reads past the caller's value. The
    // block is half built by then, but nothing has been sent.
    if (length < static_cast<socklen_t>(sizeof(linger))) return Failed(EINVAL);
    linger asked;
    std::memcpy(&asked, value, sizeof asked);
    block.U32(field::kValue + call::linger_value::kOnOff, static_cast<uint32_t>(asked.l_onoff))
        .U32(field::kValue + call::linger_value::kSeconds, static_cast<uint32_t>(asked.l_linger))
        .U32(field::kLength, call::linger_value::kSize);
  } else {
    if (length < static_cast<socklen_t>(sizeof(int))) return Failed(EINVAL);
    int asked;
    std::memcpy(&asked, value, sizeof asked);
    // 100000 becomes 32767 and -40000 becomes -32768. Without the clamp, the low 16 bits of 100000
    // would read as -31072.
    asked = std::clamp(asked, -0x8000, 0x7FFF);  // what a 16-bit int holds
    block.U32(field::kValue, static_cast<uint32_t>(asked)).U32(field::kLength, 4);
  }
  return StatusCall(call::kSetSockOpt, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::ioctl(int s, unsigned long request, int* argument) try {
  if (argument == nullptr) return Failed(EFAULT);
  // FIONBIO is the only request sent on as an ioctl; the other two are answered from select and
  // recv.
  if (request == FIONBIO) {
    Block block(call::kIoctlSocket);
    block.U32(call::ioctlsocket::kSocket, static_cast<uint32_t>(s))
        .U32(call::ioctlsocket::kCommand, kWsFionbio)
        .U32(call::ioctlsocket::kArgument, *argument != 0 ? 1 : 0);
    return StatusCall(call::kIoctlSocket, block.bytes());
  }
  if (request != FIONREAD && request != SIOCATMARK) return Failed(EINVAL);
  SocketSet ready;
  ready.Set(s);
  // A zero time-out makes select look and return at once; a null one would wait without limit.
  timeval now{0, 0};
  // Readable data shows in the read set and out-of-band data in the except set. With one socket in
  // the set, `found` is 0 or 1 unless select fails.
  int found = request == FIONREAD ? select(&ready, nullptr, nullptr, &now)
                                  : select(nullptr, nullptr, &ready, &now);
  if (found < 0) return -1;
  // The answer is the reverse of `found`: an empty except set gives 1, a waiting out-of-band byte
  // gives 0.
  if (request == SIOCATMARK) {
    *argument = found == 0 ? 1 : 0;
    return 0;
  }
  *argument = 0;
  // Returning here also keeps the recv below from blocking when a blocking socket has nothing to
  // read.
  if (found == 0) return 0;
  // The buffer is as large as the most that one recv brings, so with 10000 bytes waiting the
  // answer is at most 4096.
  char peek[call::kMaxReceive];
  // MSG_PEEK leaves the data in place for the caller's next recv. If the peer has closed, the
  // count is 0, the same answer as for no data.
  ssize_t n = recv(s, peek, sizeof peek, MSG_PEEK);
  if (n < 0) return -1;
  *argument = static_cast<int>(n);
  return 0;
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::shutdown(int s, int how) try {
  // `how` needs no mapping: SHUT_RD, SHUT_WR and SHUT_RDWR are 0, 1 and 2, the values WinSock
  // uses.
  return StatusCall(call::kShutdown,
                    SocketAndValue(call::kShutdown, s, static_cast<uint32_t>(how)).bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::close(int s) try {
  // `s` is the relay's number, so the host's close must not be used on it. The server may cancel
  // another thread's blocking call at this point, and Relay in that thread then sends it again.
  Block block(call::kCloseSocket);
  block.U32(call::closesocket::kSocket, static_cast<uint32_t>(s));
  return StatusCall(call::kCloseSocket, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

int Sockets::WSAAsyncSelect(int s, uint16_t window, uint16_t message, long events) try {
  namespace field = call::WSAAsyncSelect;
  Block block(call::kWSAAsyncSelect);
  // The 16-bit window and message are widened to 32-bit fields, and of `events` the low 32 bits
  // are sent.
  block.U32(field::kSocket, static_cast<uint32_t>(s))
      .U32(field::kWindow, window)
      .U32(field::kMessage, message)
      .U32(field::kEvents, static_cast<uint32_t>(events));
  return StatusCall(call::kWSAAsyncSelect, block.bytes());
}
FERRY_TRANSPORT_GUARD(-1)

#undef FERRY_TRANSPORT_GUARD

}  // namespace ferry

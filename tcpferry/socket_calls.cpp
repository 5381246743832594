// The socket call handlers: each reads its request block, hands WinSock the
// 16-bit forms (low 16 bits of sockets, ints and lengths; all 32 bits of
// longs), makes one call and answers by its result kind (relay.h).
//
// The request data is the client's: besides the checks of the block's own
// length, a length inside it never makes a call read or write past its
// field or the block. An address length that reaches past an in-place
// request fails with WSAEFAULT; getsockopt's room is at most the 128 bytes
// of its value field and setsockopt's length at most the 16 of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tcpferry/relay.h"
#include "tcpferry/call_handlers.h"

using namespace win16;

namespace {

// The sockaddr and its length in the blocks of accept, bind, connect,
// getpeername and getsockname.
constexpr uint32_t kAddress = call::socket_address::kAddress;
constexpr uint32_t kAddressLength = call::socket_address::kAddressLength;
constexpr uint32_t kSoLinger = 0x0080;  // compared on all 32 bits

// The options whose value a 32-bit client holds in four bytes and the
// 16-bit stack in two; compared on their low 16 bits, whatever the level
// (so 1 is SO_DEBUG and TCP_NODELAY alike).
const uint16_t IntegerOptions[] = {
    0x0002,  // SO_ACCEPTCONN
    0x0020,  // SO_BROADCAST
    0x0001,  // SO_DEBUG
    0xFF7F,  // SO_DONTLINGER
    0x0010,  // SO_DONTROUTE
    0x1007,  // SO_ERROR
    0x0008,  // SO_KEEPALIVE
    0x0100,  // SO_OOBINLINE
    0x1002,  // SO_RCVBUF
    0x0004,  // SO_REUSEADDR
    0x1001,  // SO_SNDBUF
    0x1008,  // SO_TYPE
    0x0001,  // TCP_NODELAY
    0x1004,  // SO_RCVLOWAT
    0x1006,  // SO_RCVTIMEO
    0x1003,  // SO_SNDLOWAT
    0x1005,  // SO_SNDTIMEO
};

// The options whose failure the client is told as WSAENOPROTOOPT, whatever
// the stack said.
const uint16_t NoProtocolOptions[] = {
    0x0002,  // SO_ACCEPTCONN
    0x1007,  // SO_ERROR
    0x1004,  // SO_RCVLOWAT
    0x1006,  // SO_RCVTIMEO
    0x1003,  // SO_SNDLOWAT
    0x1005,  // SO_SNDTIMEO
    0x1008,  // SO_TYPE
    0x0001,  // SO_DEBUG, TCP_NODELAY
};

int16_t InTable(const uint16_t* table, uint16_t count, uint32_t option) {
  uint16_t low = static_cast<uint16_t>(option & 0xFFFF);
  for (uint16_t i = 0; i < count; ++i) {
    if (table[i] == low) return 1;
  }
  return 0;
}

int16_t IsIntegerOption(uint32_t option) {
  return InTable(IntegerOptions, sizeof IntegerOptions / sizeof IntegerOptions[0], option);
}

int32_t OptionFailure(uint32_t option) {
  if (InTable(NoProtocolOptions, sizeof NoProtocolOptions / sizeof NoProtocolOptions[0], option))
    WSASetLastError(WSAENOPROTOOPT);
  return -1;
}

uint8_t* Data(COPYDATASTRUCT* request) { return static_cast<uint8_t*>(request->lpData); }

int32_t Status(int16_t result) { return result == 0 ? 0 : -1; }

// A new socket zero-extended; INVALID_SOCKET becomes -1.
int32_t SocketResult(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<int32_t>(socket);
}

int16_t Short(const void* block, uint32_t offset) {
  return static_cast<int16_t>(GetLow16(block, offset));
}

// An address of `length` bytes at `offset` of an in-place request must lie
// inside the request; else the call fails with WSAEFAULT and reads nothing.
int16_t AddressInside(const COPYDATASTRUCT* request, uint32_t offset, int16_t length) {
  if (length <= 0 || offset + static_cast<uint32_t>(length) <= request->cbData) return 1;
  WSASetLastError(WSAEFAULT);
  return 0;
}

const sockaddr* AddressAt(const uint8_t* block, uint32_t offset) {
  return reinterpret_cast<const sockaddr*>(block + offset);
}

sockaddr* AddressAt(uint8_t* block, uint32_t offset) {
  return reinterpret_cast<sockaddr*>(block + offset);
}

// The closing calls first cancel a blocking call in progress, so that they
// go through instead of failing with WSAEINPROGRESS; the cancelled call
// returns its own failure to its own sender.
void CancelBlockingCall() {
  if (WSAIsBlocking()) WSACancelBlockingCall();
}

// getpeername and getsockname: the copied block, and the length WinSock
// reports.
int16_t NameCall(COPYDATASTRUCT* request, uint8_t* block,
                 int16_t (*function)(SOCKET, sockaddr*, int16_t*), int16_t& length) {
  CopyRequest(request, block, call::socket_address::kSize);
  length = Short(block, kAddressLength);
  return function(GetLow16(block, call::socket_address::kSocket), AddressAt(block, kAddress),
                  &length);
}

}  // namespace

int32_t CallAccept(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[call::socket_address::kSize];
  CopyRequest(request, block, sizeof block);
  const SOCKET listening = GetLow16(block, call::socket_address::kSocket);
  // A length field of 0 asks for no address: the field keeps what it held.
  const int16_t wantsAddress = GetField32(block, kAddressLength) != 0;
  int16_t length = Short(block, kAddressLength);
  SOCKET accepted = wantsAddress ? accept(listening, AddressAt(block, kAddress), &length)
                                 : accept(listening, nullptr, nullptr);
  if (accepted == INVALID_SOCKET) return -1;
  PutField32(block, call::socket_address::kSocket, accepted);
  if (wantsAddress) PutField16(block, kAddressLength, static_cast<uint16_t>(length));
  return ReplyBlock(block, sizeof block);
}

int32_t CallBind(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::socket_address::kSize)) return -1;
  const uint8_t* data = Data(request);
  int16_t length = Short(data, kAddressLength);
  if (!AddressInside(request, kAddress, length)) return -1;
  return Status(
      bind(GetLow16(data, call::socket_address::kSocket), AddressAt(data, kAddress), length));
}

int32_t CallCloseSocket(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::closesocket::kSize)) return -1;
  CancelBlockingCall();
  return Status(closesocket(GetLow16(request->lpData, call::closesocket::kSocket)));
}

int32_t CallConnect(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::socket_address::kSize)) return -1;
  uint8_t* data = Data(request);
  const SOCKET socket = GetLow16(data, call::socket_address::kSocket);
  const uint32_t sockaddrSize = call::socket_address::kAddressSize;
  for (;;) {
    int16_t length = Short(data, kAddressLength);
    if (AddressInside(request, kAddress, length) &&
        connect(socket, AddressAt(data, kAddress), length) == 0)
      return 0;
    // Some stacks take only the 16 bytes of a sockaddr: one more try with 16.
    if (GetField32(data, kAddressLength) == sockaddrSize || WSAGetLastError() != WSAEFAULT)
      return -1;
    PutField32(data, kAddressLength, sockaddrSize);
  }
}

int32_t CallGetPeerName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[call::socket_address::kSize];
  int16_t length = 0;
  if (NameCall(request, block, getpeername, length) != 0) return -1;
  PutField16(block, kAddressLength, static_cast<uint16_t>(length));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetSockName(COPYDATASTRUCT* request) {
  alignas(4) uint8_t block[call::socket_address::kSize];
  int16_t length = 0;
  if (NameCall(request, block, getsockname, length) != 0) return -1;
  PutField32(block, kAddressLength, static_cast<uint32_t>(static_cast<int32_t>(length)));
  return ReplyBlock(block, sizeof block);
}

int32_t CallGetSockOpt(COPYDATASTRUCT* request) {
  namespace field = call::getsockopt;
  alignas(4) uint8_t block[field::kSize];
  CopyRequest(request, block, sizeof block);
  const uint32_t option = GetField32(block, field::kOption);
  int16_t length = Short(block, field::kLength);
  if (length > static_cast<int16_t>(field::kValueSize)) length = field::kValueSize;
  // The stack's int is two bytes, its linger two 16-bit values.
  if (IsIntegerOption(option) && length == 4) {
    length = 2;
  } else if (option == kSoLinger && length == call::linger_value::kSize) {
    length = call::linger_value::kStackSize;
  }
  char* value = reinterpret_cast<char*>(block + field::kValue);
  if (getsockopt(GetLow16(block, field::kSocket), Short(block, field::kLevel),
                 static_cast<int16_t>(option & 0xFFFF), value, &length) != 0)
    return OptionFailure(option);
  if (IsIntegerOption(option) && length == 2) {
    // The value is in the first two bytes; bytes 2 and 3 keep the request's.
    length = 4;
  } else if (option == kSoLinger && length == call::linger_value::kStackSize) {
    namespace linger = call::linger_value;
    int16_t onOff = static_cast<int16_t>(GetField16(block, field::kValue + linger::kStackOnOff));
    int16_t seconds = static_cast<int16_t>(GetField16(block, field::kValue + linger::kStackSeconds));
    PutField32(block, field::kValue + linger::kOnOff,
               static_cast<uint32_t>(static_cast<int32_t>(onOff)));
    PutField32(block, field::kValue + linger::kSeconds,
               static_cast<uint32_t>(static_cast<int32_t>(seconds)));
    length = linger::kSize;
  }
  PutField32(block, field::kLength, static_cast<uint32_t>(static_cast<int32_t>(length)));
  return ReplyBlock(block, sizeof block);
}

int32_t CallIoctlSocket(COPYDATASTRUCT* request) {
  namespace field = call::ioctlsocket;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  // The argument's new value does not go back, so a copy of it serves (and
  // is aligned, which the request data need not be). The C library has a
  // u_long of its own, hence win16::.
  win16::u_long argument = GetField32(data, field::kArgument);
  return Status(ioctlsocket(GetLow16(data, field::kSocket),
                            static_cast<int32_t>(GetField32(data, field::kCommand)), &argument));
}

int32_t CallListen(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::listen::kSize)) return -1;
  const uint8_t* data = Data(request);
  return Status(listen(GetLow16(data, call::listen::kSocket), Short(data, call::listen::kBacklog)));
}

namespace {

// recv and recvfrom: a fresh reply block of the header and what came.
// A negative length is refused (WSAEINVAL) before anything is taken or
// received; a working buffer that cannot be had fails the call with
// WSAENOBUFS, and nothing is received. Returns the buffer of header +
// length bytes, or null with the error set.
uint8_t* ReceiveBuffer(const uint8_t* data, uint32_t header, int16_t& length) {
  // recv and recvfrom hold the length at the same offset.
  static_assert(call::recv::kLength == call::recvfrom::kLength, "the receive length");
  int32_t asked = static_cast<int32_t>(GetField32(data, call::recv::kLength));
  if (asked < 0) {
    WSASetLastError(WSAEINVAL);
    return nullptr;
  }
  if (asked > static_cast<int32_t>(call::kMaxReceive)) asked = call::kMaxReceive;
  length = static_cast<int16_t>(asked);
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(header + static_cast<uint32_t>(asked)));
  if (buffer == nullptr) WSASetLastError(WSAENOBUFS);
  return buffer;
}

// What came, as the call's result: -1, 0 for nothing, or the reply block of
// the header and the n bytes, n at the header's start.
int32_t ReceiveResult(uint8_t* buffer, uint32_t header, int16_t n) {
  static_assert(call::recv::kReplyCount == call::recvfrom::kReplyCount, "the receive count");
  if (n < 0) return -1;
  if (n == 0) return 0;
  PutField32(buffer, call::recv::kReplyCount, static_cast<uint32_t>(n));
  return DataReply(buffer, header + static_cast<uint32_t>(n));
}

}  // namespace

int32_t CallRecv(COPYDATASTRUCT* request) {
  namespace field = call::recv;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  int16_t length = 0;
  uint8_t* buffer = ReceiveBuffer(data, field::kReplyData, length);
  if (buffer == nullptr) return -1;
  int16_t n = recv(GetLow16(data, field::kSocket),
                   reinterpret_cast<char*>(buffer + field::kReplyData), length,
                   Short(data, field::kFlags));
  int32_t result = ReceiveResult(buffer, field::kReplyData, n);
  std::free(buffer);
  return result;
}

int32_t CallRecvFrom(COPYDATASTRUCT* request) {
  namespace field = call::recvfrom;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  int16_t length = 0;
  uint8_t* buffer = ReceiveBuffer(data, field::kReplyData, length);
  if (buffer == nullptr) return -1;
  // A stream names no source: its address field goes back as zeros, not
  // as whatever the heap held.
  std::memset(buffer, 0, field::kReplyData);
  PutField32(buffer, field::kReplyAddressLength, GetField32(data, field::kRoom));
  int16_t fromLength = Short(buffer, field::kReplyAddressLength);
  int16_t n = recvfrom(GetLow16(data, field::kSocket),
                       reinterpret_cast<char*>(buffer + field::kReplyData), length,
                       Short(data, field::kFlags), AddressAt(buffer, field::kReplyAddress),
                       &fromLength);
  if (n > 0) PutField16(buffer, field::kReplyAddressLength, static_cast<uint16_t>(fromLength));
  int32_t result = ReceiveResult(buffer, field::kReplyData, n);
  std::free(buffer);
  return result;
}

int32_t CallSend(COPYDATASTRUCT* request) {
  namespace field = call::send;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  int16_t length = Short(data, field::kLength);
  // The data follows the fields; the request must hold all of it.
  if (!RequestReaches(request, field::kData + static_cast<uint32_t>(length > 0 ? length : 0)))
    return -1;
  return send(GetLow16(data, field::kSocket), reinterpret_cast<const char*>(data + field::kData),
              length, Short(data, field::kFlags));
}

int32_t CallSendTo(COPYDATASTRUCT* request) {
  namespace field = call::sendto;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  int16_t length = Short(data, field::kLength);
  int16_t toLength = Short(data, field::kAddressLength);
  if (!RequestReaches(request, field::kData + static_cast<uint32_t>(length > 0 ? length : 0)))
    return -1;
  if (!AddressInside(request, field::kAddress, toLength)) return -1;
  return sendto(GetLow16(data, field::kSocket), reinterpret_cast<const char*>(data + field::kData),
                length, Short(data, field::kFlags), AddressAt(data, field::kAddress), toLength);
}

int32_t CallSetSockOpt(COPYDATASTRUCT* request) {
  namespace field = call::setsockopt;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  const uint32_t option = GetField32(data, field::kOption);
  int16_t length = Short(data, field::kLength);
  if (length > static_cast<int16_t>(field::kValueSize)) length = field::kValueSize;
  alignas(4) uint8_t value[field::kValueSize];
  std::memcpy(value, data + field::kValue, sizeof value);
  if (IsIntegerOption(option) && length == 4) {
    // The stack reads the low two bytes of the client's four.
    length = 2;
  } else if (option == kSoLinger && length == call::linger_value::kSize) {
    // l_onoff and l_linger as the stack's two 16-bit values.
    namespace linger = call::linger_value;
    uint16_t onOff = GetLow16(value, linger::kOnOff);
    uint16_t seconds = GetLow16(value, linger::kSeconds);
    PutField16(value, linger::kStackOnOff, onOff);
    PutField16(value, linger::kStackSeconds, seconds);
    length = linger::kStackSize;
  }
  if (setsockopt(GetLow16(data, field::kSocket), Short(data, field::kLevel),
                 static_cast<int16_t>(option & 0xFFFF), reinterpret_cast<const char*>(value),
                 length) != 0)
    return OptionFailure(option);
  return 0;
}

int32_t CallShutdown(COPYDATASTRUCT* request) {
  if (!RequestReaches(request, call::shutdown::kSize)) return -1;
  const uint8_t* data = Data(request);
  CancelBlockingCall();
  return Status(
      shutdown(GetLow16(data, call::shutdown::kSocket), Short(data, call::shutdown::kHow)));
}

int32_t CallSocket(COPYDATASTRUCT* request) {
  namespace field = call::socket;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  return SocketResult(socket(Short(data, field::kFamily), Short(data, field::kType),
                             Short(data, field::kProtocol)));
}

int32_t CallWSAAsyncSelect(COPYDATASTRUCT* request) {
  namespace field = call::WSAAsyncSelect;
  if (!RequestReaches(request, field::kSize)) return -1;
  const uint8_t* data = Data(request);
  return Status(WSAAsyncSelect(GetLow16(data, field::kSocket), GetLow16(data, field::kWindow),
                               GetLow16(data, field::kMessage),
                               static_cast<int32_t>(GetField32(data, field::kEvents))));
}

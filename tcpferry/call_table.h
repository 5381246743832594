// The relay's calls as the server and its 32-bit clients both see them: for
// each call index (the wParam of the call's WM_COPYDATA message) the WinSock
// 1.1 function it relays, how the server reads the request block, the kind
// of its 32-bit result and the sizes of its blocks; then the byte offset of
// every field of every request and reply block.
//
// The index is the position of the function among the exported WinSock 1.1
// functions ordered by ordinal: ordinals 1-23 give 0-22, 51-57 give 23-29,
// 101-116 give 30-45.
//
// Every integer in a block is little-endian. A scalar field is 4 bytes, the
// client's 32-bit width; where the 16-bit function takes a 16-bit value the
// server passes the field's low 16 bits. A sockaddr lies inline as its 16
// bytes, a text in a fixed-size field, NUL-terminated; no block holds a
// pointer.
//
// Plain constants, nothing of WinSock's or of the host's: the server's code
// and the client library both include this header. Each block's fields are
// listed in their order, and a check after them holds every field against
// the next (a scalar is 4 bytes, a wider field as wide as its Size), so an
// offset changed by mistake does not compile.
#pragma once

#include <cstdint>

namespace call {

// --- Call indices ---

enum Index : uint16_t {
  kAccept = 0,
  kBind = 1,
  kCloseSocket = 2,
  kConnect = 3,
  kGetPeerName = 4,
  kGetSockName = 5,
  kGetSockOpt = 6,
  kHtonl = 7,
  kHtons = 8,
  kInetAddr = 9,
  kInetNtoa = 10,
  kIoctlSocket = 11,
  kListen = 12,
  kNtohl = 13,
  kNtohs = 14,
  kRecv = 15,
  kRecvFrom = 16,
  kSelect = 17,
  kSend = 18,
  kSendTo = 19,
  kSetSockOpt = 20,
  kShutdown = 21,
  kSocket = 22,
  kGetHostByAddr = 23,
  kGetHostByName = 24,
  kGetProtoByName = 25,
  kGetProtoByNumber = 26,
  kGetServByName = 27,
  kGetServByPort = 28,
  kGetHostName = 29,
  kWSAAsyncSelect = 30,
  kWSAAsyncGetHostByAddr = 31,
  kWSAAsyncGetHostByName = 32,
  kWSAAsyncGetProtoByNumber = 33,
  kWSAAsyncGetProtoByName = 34,
  kWSAAsyncGetServByPort = 35,
  kWSAAsyncGetServByName = 36,
  kWSACancelAsyncRequest = 37,
  kWSASetBlockingHook = 38,
  kWSAUnhookBlockingHook = 39,
  kWSAGetLastError = 40,
  kWSASetLastError = 41,
  kWSACancelBlockingCall = 42,
  kWSAIsBlocking = 43,
  kWSAStartup = 44,
  kWSACleanup = 45,
};

constexpr uint16_t kCount = 46;

// How the server reads a call's request block.
enum class Request : uint8_t {
  kNotRelayed,  // no handler: byte order and address conversions, asynchronous
                // lookups and blocking hooks are the client's own business
  kNone,        // reads no request data; cbData may be 0
  kInPlace,     // reads the fields where they lie: the request holds at least
                // `size` bytes (send and sendto: and then their data)
  kCopied,      // copies min(cbData, size) bytes into a block of its own of
                // `size` bytes; on success that block is the reply
};

// What the call's 32-bit result is.
enum class Result : uint8_t {
  kNone,    // not relayed
  kStatus,  // 0, or -1
  kValue,   // the function's own result sign-extended, or -1
  kSocket,  // the new socket zero-extended, or -1
  kBlock,   // a reply handle, or -1
  kLookup,  // a reply handle, or 0
  kData,    // a reply handle; 0 when there is nothing to deliver; or -1
  kZero,    // 0
};

struct Entry {
  Index index;
  const char* name;  // the WinSock function
  Request request;
  uint16_t size;     // the request block's size (above)
  Result result;
  // The reply block's size, 0 for none: for a copied request its own block;
  // for recv and recvfrom the header that the n bytes received follow.
  uint16_t reply;
};

// --- Request and reply blocks, by call ---

// The bytes one recv or recvfrom moves at most.
constexpr uint32_t kMaxReceive = 4096;

// accept (0), bind (1), connect (3), getpeername (4), getsockname (5): a
// socket, a sockaddr and its length. accept and the two name calls copy
// the block and answer in it: accept its new socket at kSocket, all three
// the address and the length WinSock reports.
namespace socket_address {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kAddress = 4;
constexpr uint32_t kAddressSize = 16;
constexpr uint32_t kAddressLength = 20;
constexpr uint32_t kSize = 24;
static_assert(kSocket + 4 == kAddress && kAddress + kAddressSize == kAddressLength &&
              kAddressLength + 4 == kSize);
}  // namespace socket_address

namespace closesocket {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kSize = 4;
static_assert(kSocket + 4 == kSize);
}  // namespace closesocket

// Copied; the reply is the same block with the value and its length.
namespace getsockopt {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLevel = 4;
constexpr uint32_t kOption = 8;
constexpr uint32_t kValue = 12;
constexpr uint32_t kValueSize = 128;
constexpr uint32_t kLength = 140;  // in: the room; out: the value's length
constexpr uint32_t kSize = 144;
static_assert(kSocket + 4 == kLevel && kLevel + 4 == kOption && kOption + 4 == kValue &&
              kValue + kValueSize == kLength && kLength + 4 == kSize);
}  // namespace getsockopt

// A linger in an option's value field: the client's two 32-bit values, or
// the two 16-bit values of the stack's own linger.
namespace linger_value {
constexpr uint32_t kOnOff = 0;
constexpr uint32_t kSeconds = 4;
constexpr uint32_t kSize = 8;
constexpr uint32_t kStackOnOff = 0;
constexpr uint32_t kStackSeconds = 2;
constexpr uint32_t kStackSize = 4;
static_assert(kOnOff + 4 == kSeconds && kSeconds + 4 == kSize && kStackOnOff + 2 == kStackSeconds &&
              kStackSeconds + 2 == kStackSize);
}  // namespace linger_value

namespace ioctlsocket {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kCommand = 4;   // all 32 bits
constexpr uint32_t kArgument = 8;  // all 32 bits; its new value does not go back
constexpr uint32_t kSize = 12;
static_assert(kSocket + 4 == kCommand && kCommand + 4 == kArgument && kArgument + 4 == kSize);
}  // namespace ioctlsocket

namespace listen {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kBacklog = 4;
constexpr uint32_t kSize = 8;
static_assert(kSocket + 4 == kBacklog && kBacklog + 4 == kSize);
}  // namespace listen

// In place; a fresh reply of n, then the n bytes.
namespace recv {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLength = 4;  // signed; above kMaxReceive counts as kMaxReceive
constexpr uint32_t kFlags = 8;
constexpr uint32_t kSize = 12;

constexpr uint32_t kReplyCount = 0;
constexpr uint32_t kReplyData = 4;
static_assert(kSocket + 4 == kLength && kLength + 4 == kFlags && kFlags + 4 == kSize &&
              kReplyCount + 4 == kReplyData);
}  // namespace recv

// In place; a fresh reply of n, the source sockaddr and its length, then
// the n bytes.
namespace recvfrom {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLength = 4;  // as recv's
constexpr uint32_t kFlags = 8;
constexpr uint32_t kRoom = 12;   // room for the source address
constexpr uint32_t kSize = 16;

constexpr uint32_t kReplyCount = 0;
constexpr uint32_t kReplyAddress = 4;
constexpr uint32_t kReplyAddressSize = 16;
constexpr uint32_t kReplyAddressLength = 20;  // the room, low 16 bits set by WinSock
constexpr uint32_t kReplyData = 24;
static_assert(kSocket + 4 == kLength && kLength + 4 == kFlags && kFlags + 4 == kRoom &&
              kRoom + 4 == kSize && kReplyCount + 4 == kReplyAddress &&
              kReplyAddress + kReplyAddressSize == kReplyAddressLength &&
              kReplyAddressLength + 4 == kReplyData);
}  // namespace recvfrom

// Copied: a presence byte for each set and for the time-out, the three
// sets, the time-out. In the reply select's result takes the place of the
// presence bytes, and each present set holds its ready sockets.
namespace select {
constexpr uint32_t kPresent = 0;  // kSetCount bytes for the sets, then one for the time-out
constexpr uint32_t kTimeOutPresent = 3;
constexpr uint32_t kSets = 4;     // read, write, exception
constexpr uint32_t kSetCount = 3;
constexpr uint32_t kSetSize = 260;
constexpr uint32_t kSeconds = kSets + kSetCount * kSetSize;
constexpr uint32_t kMicroseconds = kSeconds + 4;
constexpr uint32_t kSize = kMicroseconds + 4;

constexpr uint32_t kReplyResult = 0;

// One set: its count, then the sockets.
constexpr uint32_t kSetSockets = 4;
constexpr uint32_t kSetCapacity = 64;

// Set i (0 read, 1 write, 2 exception): its count, and its socket k.
constexpr uint32_t SetOffset(uint32_t i) { return kSets + i * kSetSize; }
constexpr uint32_t SocketOffset(uint32_t i, uint32_t k) {
  return SetOffset(i) + kSetSockets + 4 * k;
}
static_assert(kTimeOutPresent == kPresent + kSetCount && kTimeOutPresent + 1 == kSets &&
              kSetSockets + 4 * kSetCapacity == kSetSize && kSize == 792);
}  // namespace select

// In place, the data after the fields.
namespace send {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLength = 4;
constexpr uint32_t kFlags = 8;
constexpr uint32_t kData = 12;
constexpr uint32_t kSize = kData;
static_assert(kSocket + 4 == kLength && kLength + 4 == kFlags && kFlags + 4 == kData);
}  // namespace send

namespace sendto {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLength = 4;
constexpr uint32_t kFlags = 8;
constexpr uint32_t kAddress = 12;
constexpr uint32_t kAddressSize = 16;
constexpr uint32_t kAddressLength = 28;
constexpr uint32_t kData = 32;
constexpr uint32_t kSize = kData;
static_assert(kSocket + 4 == kLength && kLength + 4 == kFlags && kFlags + 4 == kAddress &&
              kAddress + kAddressSize == kAddressLength && kAddressLength + 4 == kData);
}  // namespace sendto

namespace setsockopt {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kLevel = 4;
constexpr uint32_t kOption = 8;
constexpr uint32_t kValue = 12;
constexpr uint32_t kValueSize = 16;
constexpr uint32_t kLength = 28;
constexpr uint32_t kSize = 32;
static_assert(kSocket + 4 == kLevel && kLevel + 4 == kOption && kOption + 4 == kValue &&
              kValue + kValueSize == kLength && kLength + 4 == kSize);
}  // namespace setsockopt

namespace shutdown {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kHow = 4;
constexpr uint32_t kSize = 8;
static_assert(kSocket + 4 == kHow && kHow + 4 == kSize);
}  // namespace shutdown

namespace socket {
constexpr uint32_t kFamily = 0;
constexpr uint32_t kType = 4;
constexpr uint32_t kProtocol = 8;
constexpr uint32_t kSize = 12;
static_assert(kFamily + 4 == kType && kType + 4 == kProtocol && kProtocol + 4 == kSize);
}  // namespace socket

// The flattened host entry that ends both host replies.
namespace host_entry {
constexpr uint32_t kName = 0;
constexpr uint32_t kNameSize = 128;
constexpr uint32_t kAddressType = 128;    // 16 bits
constexpr uint32_t kAddressLength = 130;  // 16 bits
constexpr uint32_t kAddress = 132;        // the first address
constexpr uint32_t kAddressSize = 8;
constexpr uint32_t kSize = 140;
static_assert(kName + kNameSize == kAddressType && kAddressType + 2 == kAddressLength &&
              kAddressLength + 2 == kAddress && kAddress + kAddressSize == kSize);
}  // namespace host_entry

// The flattened service entry that ends both service replies.
namespace service_entry {
constexpr uint32_t kName = 0;
constexpr uint32_t kNameSize = 80;
constexpr uint32_t kPort = 80;  // network byte order, sign-extended from 16 bits
constexpr uint32_t kProtocol = 84;
constexpr uint32_t kProtocolSize = 48;
constexpr uint32_t kSize = 132;
static_assert(kName + kNameSize == kPort && kPort + 4 == kProtocol &&
              kProtocol + kProtocolSize == kSize);
}  // namespace service_entry

// Copied; the reply is the same block.
namespace gethostbyaddr {
constexpr uint32_t kAddress = 0;
constexpr uint32_t kAddressSize = 40;
constexpr uint32_t kAddressLength = 40;
constexpr uint32_t kAddressType = 44;
constexpr uint32_t kHost = 48;  // out: a host_entry
constexpr uint32_t kSize = kHost + host_entry::kSize;
static_assert(kAddress + kAddressSize == kAddressLength && kAddressLength + 4 == kAddressType &&
              kAddressType + 4 == kHost && kSize == 188);
}  // namespace gethostbyaddr

namespace gethostbyname {
constexpr uint32_t kName = 0;
constexpr uint32_t kNameSize = 128;
constexpr uint32_t kHost = 128;  // out: a host_entry
constexpr uint32_t kSize = kHost + host_entry::kSize;
static_assert(kName + kNameSize == kHost && kSize == 268);
}  // namespace gethostbyname

namespace getprotobyname {
constexpr uint32_t kName = 0;
constexpr uint32_t kNameSize = 128;
constexpr uint32_t kOfficialName = 128;  // out
constexpr uint32_t kOfficialNameSize = 128;
constexpr uint32_t kNumber = 256;  // out, 16 bits
constexpr uint32_t kSize = 258;
static_assert(kName + kNameSize == kOfficialName && kOfficialName + kOfficialNameSize == kNumber &&
              kNumber + 2 == kSize);
}  // namespace getprotobyname

// In place; a fresh reply of the name and the number in 32 bits.
namespace getprotobynumber {
constexpr uint32_t kNumber = 0;
constexpr uint32_t kSize = 4;

constexpr uint32_t kReplyName = 0;
constexpr uint32_t kReplyNameSize = 128;
constexpr uint32_t kReplyNumber = 128;  // sign-extended
constexpr uint32_t kReplySize = 132;
static_assert(kNumber + 4 == kSize && kReplyName + kReplyNameSize == kReplyNumber &&
              kReplyNumber + 4 == kReplySize);
}  // namespace getprotobynumber

namespace getservbyname {
constexpr uint32_t kName = 0;
constexpr uint32_t kNameSize = 80;
constexpr uint32_t kProtocol = 80;
constexpr uint32_t kProtocolSize = 80;
constexpr uint32_t kService = 160;  // out: a service_entry
constexpr uint32_t kSize = kService + service_entry::kSize;
static_assert(kName + kNameSize == kProtocol && kProtocol + kProtocolSize == kService &&
              kSize == 292);
}  // namespace getservbyname

namespace getservbyport {
constexpr uint32_t kPort = 0;  // network byte order
constexpr uint32_t kProtocol = 4;
constexpr uint32_t kProtocolSize = 80;
constexpr uint32_t kService = 84;  // out: a service_entry
constexpr uint32_t kSize = kService + service_entry::kSize;
static_assert(kPort + 4 == kProtocol && kProtocol + kProtocolSize == kService && kSize == 216);
}  // namespace getservbyport

namespace gethostname {
constexpr uint32_t kRoom = 0;
constexpr uint32_t kName = 4;  // out
constexpr uint32_t kNameSize = 128;
constexpr uint32_t kSize = 132;
static_assert(kRoom + 4 == kName && kName + kNameSize == kSize);
}  // namespace gethostname

namespace WSAAsyncSelect {
constexpr uint32_t kSocket = 0;
constexpr uint32_t kWindow = 4;
constexpr uint32_t kMessage = 8;
constexpr uint32_t kEvents = 12;  // all 32 bits
constexpr uint32_t kSize = 16;
static_assert(kSocket + 4 == kWindow && kWindow + 4 == kMessage && kMessage + 4 == kEvents &&
              kEvents + 4 == kSize);
}  // namespace WSAAsyncSelect

namespace WSASetLastError {
constexpr uint32_t kError = 0;
constexpr uint32_t kSize = 4;
static_assert(kError + 4 == kSize);
}  // namespace WSASetLastError

namespace WSAStartup {
constexpr uint32_t kVersion = 0;  // low byte major, high byte minor
constexpr uint32_t kSize = 4;
static_assert(kVersion + 4 == kSize);
}  // namespace WSAStartup

// --- The table ---

constexpr Entry kTable[kCount] = {
    {kAccept, "accept", Request::kCopied, socket_address::kSize, Result::kBlock, socket_address::kSize},
    {kBind, "bind", Request::kInPlace, socket_address::kSize, Result::kStatus, 0},
    {kCloseSocket, "closesocket", Request::kInPlace, closesocket::kSize, Result::kStatus, 0},
    {kConnect, "connect", Request::kInPlace, socket_address::kSize, Result::kStatus, 0},
    {kGetPeerName, "getpeername", Request::kCopied, socket_address::kSize, Result::kBlock, socket_address::kSize},
    {kGetSockName, "getsockname", Request::kCopied, socket_address::kSize, Result::kBlock, socket_address::kSize},
    {kGetSockOpt, "getsockopt", Request::kCopied, getsockopt::kSize, Result::kBlock, getsockopt::kSize},
    {kHtonl, "htonl", Request::kNotRelayed, 0, Result::kNone, 0},
    {kHtons, "htons", Request::kNotRelayed, 0, Result::kNone, 0},
    {kInetAddr, "inet_addr", Request::kNotRelayed, 0, Result::kNone, 0},
    {kInetNtoa, "inet_ntoa", Request::kNotRelayed, 0, Result::kNone, 0},
    {kIoctlSocket, "ioctlsocket", Request::kInPlace, ioctlsocket::kSize, Result::kStatus, 0},
    {kListen, "listen", Request::kInPlace, listen::kSize, Result::kStatus, 0},
    {kNtohl, "ntohl", Request::kNotRelayed, 0, Result::kNone, 0},
    {kNtohs, "ntohs", Request::kNotRelayed, 0, Result::kNone, 0},
    {kRecv, "recv", Request::kInPlace, recv::kSize, Result::kData, recv::kReplyData},
    {kRecvFrom, "recvfrom", Request::kInPlace, recvfrom::kSize, Result::kData, recvfrom::kReplyData},
    {kSelect, "select", Request::kCopied, select::kSize, Result::kData, select::kSize},
    {kSend, "send", Request::kInPlace, send::kSize, Result::kValue, 0},
    {kSendTo, "sendto", Request::kInPlace, sendto::kSize, Result::kValue, 0},
    {kSetSockOpt, "setsockopt", Request::kInPlace, setsockopt::kSize, Result::kStatus, 0},
    {kShutdown, "shutdown", Request::kInPlace, shutdown::kSize, Result::kStatus, 0},
    {kSocket, "socket", Request::kInPlace, socket::kSize, Result::kSocket, 0},
    {kGetHostByAddr, "gethostbyaddr", Request::kCopied, gethostbyaddr::kSize, Result::kLookup, gethostbyaddr::kSize},
    {kGetHostByName, "gethostbyname", Request::kCopied, gethostbyname::kSize, Result::kLookup, gethostbyname::kSize},
    {kGetProtoByName, "getprotobyname", Request::kCopied, getprotobyname::kSize, Result::kLookup, getprotobyname::kSize},
    {kGetProtoByNumber, "getprotobynumber", Request::kInPlace, getprotobynumber::kSize, Result::kLookup,
     getprotobynumber::kReplySize},
    {kGetServByName, "getservbyname", Request::kCopied, getservbyname::kSize, Result::kLookup, getservbyname::kSize},
    {kGetServByPort, "getservbyport", Request::kCopied, getservbyport::kSize, Result::kLookup, getservbyport::kSize},
    {kGetHostName, "gethostname", Request::kCopied, gethostname::kSize, Result::kBlock, gethostname::kSize},
    {kWSAAsyncSelect, "WSAAsyncSelect", Request::kInPlace, WSAAsyncSelect::kSize, Result::kStatus, 0},
    {kWSAAsyncGetHostByAddr, "WSAAsyncGetHostByAddr", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAAsyncGetHostByName, "WSAAsyncGetHostByName", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAAsyncGetProtoByNumber, "WSAAsyncGetProtoByNumber", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAAsyncGetProtoByName, "WSAAsyncGetProtoByName", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAAsyncGetServByPort, "WSAAsyncGetServByPort", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAAsyncGetServByName, "WSAAsyncGetServByName", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSACancelAsyncRequest, "WSACancelAsyncRequest", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSASetBlockingHook, "WSASetBlockingHook", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAUnhookBlockingHook, "WSAUnhookBlockingHook", Request::kNotRelayed, 0, Result::kNone, 0},
    {kWSAGetLastError, "WSAGetLastError", Request::kNone, 0, Result::kValue, 0},
    {kWSASetLastError, "WSASetLastError", Request::kInPlace, WSASetLastError::kSize, Result::kZero, 0},
    {kWSACancelBlockingCall, "WSACancelBlockingCall", Request::kNone, 0, Result::kStatus, 0},
    {kWSAIsBlocking, "WSAIsBlocking", Request::kNone, 0, Result::kValue, 0},
    {kWSAStartup, "WSAStartup", Request::kInPlace, WSAStartup::kSize, Result::kValue, 0},
    {kWSACleanup, "WSACleanup", Request::kNone, 0, Result::kStatus, 0},
};

// Whether the call's reply carries the bytes received after its header.
constexpr bool RepliesWithData(uint16_t index) { return index == kRecv || index == kRecvFrom; }

// --- Checks ---

// Every entry stands at its own index.
constexpr bool EntriesInIndexOrder() {
  for (uint16_t i = 0; i < kCount; ++i) {
    if (kTable[i].index != i) return false;
  }
  return true;
}
static_assert(EntriesInIndexOrder(), "an entry of the call table is out of place");

}  // namespace call

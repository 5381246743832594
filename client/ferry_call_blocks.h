// The pieces that every family of the BSD-like calls shares (the calls are
// split as the server's handlers are: ferry_socket_calls.cpp,
// ferry_select_call.cpp, ferry_database_calls.cpp; the connections and one
// call in ferry_sockets.cpp): the request block, field reads of a reply,
// the outcome of one relayed call and the guard that turns a lost server
// into ENETDOWN. Private to client/.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/ferry_sockets.h"
#include "tcpferry/call_table.h"
#include "tcpferry/platform/host/frames.h"
#include "tcpferry/winsock_errors.h"

namespace ferry {

// WinSock's option and command numbers where they are not the host's.
constexpr uint32_t kWsSolSocket = 0xFFFF;
constexpr uint32_t kWsIpprotoTcp = 6;
constexpr uint32_t kWsSoLinger = 0x0080;
constexpr uint32_t kWsFionbio = 0x8004667E;

constexpr size_t kMaxSendPiece = 0x7FFF;  // the stack's int
constexpr size_t kSockaddrSize = call::socket_address::kAddressSize;

// A call's request block of little-endian fields at fixed offsets, of the
// size the call table gives (send's and sendto's data follow it on the
// wire from where the caller has them: Sockets::Relay).
class Block {
 public:
  explicit Block(call::Index index) : bytes_(call::kTable[index].size, 0) {}
  Block& U32(size_t offset, uint32_t value) {
    host::StoreU32(bytes_.data() + offset, value);
    return *this;
  }
  Block& Bytes(size_t offset, const void* data, size_t size) {
    std::memcpy(bytes_.data() + offset, data, size);
    return *this;
  }
  Block& Text(size_t offset, const char* text, size_t field) {
    size_t n = std::min(std::strlen(text), field - 1);
    std::memcpy(bytes_.data() + offset, text, n);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

inline uint32_t U32(const std::vector<uint8_t>& block, size_t offset) {
  return host::LoadU32(block.data() + offset);
}
inline uint16_t U16(const std::vector<uint8_t>& block, size_t offset) {
  return host::LoadU16(block.data() + offset);
}
inline std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t field) {
  const char* start = reinterpret_cast<const char*>(block.data() + offset);
  return std::string(start, strnlen(start, field));
}

// -1 with errno; a failure that came without an error code is EIO.
inline int Failed(int error) {
  errno = error != 0 ? error : EIO;
  return -1;
}

// Sleeps a while (the pauses between tries of a refused call).
void Pause(int microseconds);

struct Sockets::Outcome {
  int32_t result = -1;
  bool failed = true;
  int32_t error = 0;           // WinSock's, when failed
  std::vector<uint8_t> reply;  // the reply block, for a handle
  bool interrupted = false;    // tried again after another thread's close cancelled it
};

// The errno of a transport failure: the server has gone (ENETDOWN, as
// WinSock says for a dead network subsystem), or it would not take another
// connection of this process (EMFILE: the process holds its share).
inline int ErrnoOfTransport(const TransportError& error) {
  return dynamic_cast<const ConnectionRefused*>(&error) != nullptr ? EMFILE : ENETDOWN;
}

// Every BSD-like call: a transport failure sets errno as above.
#define FERRY_TRANSPORT_GUARD(failure)  \
  catch (const TransportError& error) { \
    errno = ErrnoOfTransport(error);    \
    return failure;                     \
  }

}  // namespace ferry

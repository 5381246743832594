// Request and reply blocks as the tests write and read them: little-endian
// fields at the byte offsets that tcpferry/call_table.h names.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tcpferry/call_table.h"

namespace tcpferry_test {

// A block of 32-bit fields one after the other, for the requests that are
// scalars only (recv's socket, length and flags ...), in their table order.
std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values);

// A request block with fields at byte offsets; `fill` shows which bytes the
// server leaves as they came.
class Block {
 public:
  explicit Block(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  Block& U32(size_t offset, uint32_t value);
  Block& U16(size_t offset, uint16_t value);
  Block& U8(size_t offset, uint8_t value);
  Block& Bytes(size_t offset, const void* data, size_t size);
  Block& Bytes(size_t offset, const std::vector<uint8_t>& data);
  Block& Text(size_t offset, const std::string& text);
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

uint32_t U32At(const std::vector<uint8_t>& block, size_t offset);
uint16_t U16At(const std::vector<uint8_t>& block, size_t offset);
std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t size);
// `size` bytes from `offset`.
std::vector<uint8_t> BytesAt(const std::vector<uint8_t>& block, size_t offset, size_t size);

// The request of bind and connect: the socket, WinSock's sockaddr and its
// length (by default the sockaddr's 16 bytes).
Block AddressRequest(uint32_t socket, const std::vector<uint8_t>& address,
                     uint32_t length = call::socket_address::kAddressSize);
// The request of accept, getpeername and getsockname: the socket and the
// room for the address; `fill` in the address field.
Block NameRequest(uint32_t socket, uint32_t room = call::socket_address::kAddressSize,
                  uint8_t fill = 0);

// WinSock's 16-byte sockaddr_in for 127.0.0.1 (or `address`, host order)
// and a port (host order).
std::vector<uint8_t> WinsockAddress(uint16_t port, uint32_t address = INADDR_LOOPBACK);
// The port (host order) of the WinSock sockaddr at `offset`.
uint16_t PortOf(const std::vector<uint8_t>& block, size_t offset);

}  // namespace tcpferry_test

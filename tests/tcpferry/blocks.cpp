/*
 * Writes and reads the byte blocks by shifting single bytes, so the result doesn't depend on the
 * host's byte order. The setters return the block itself, which lets a request be built as one
 * chain and handed over through bytes(). A block keeps the size it was made with: a field set
 * outside it throws std::out_of_range instead of growing it. Socket addresses differ from the
 * other fields in that their port and IP address are stored high byte first.
 */
#include "tests/tcpferry/blocks.h"

#include <cstring>
#include <stdexcept>

namespace tcpferry_test {

std::vector<uint8_t> Fields(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> block;
  for (uint32_t value : values) {
    // Lowest byte first: 0x12345678 is appended as 78 56 34 12.
    for (int shift = 0; shift < 32; shift += 8) block.push_back(static_cast<uint8_t>(value >> shift));
  }
  return block;
}

Block& Block::U32(size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes_.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  return *this;
}

Block& Block::U16(size_t offset, uint16_t value) {
  bytes_.at(offset) = static_cast<uint8_t>(value);
  bytes_.at(offset + 1) = static_cast<uint8_t>(value >> 8);
  return *this;
}

Block& Block::U8(size_t offset, uint8_t value) {
  bytes_.at(offset) = value;
  return *this;
}

Block& Block::Bytes(size_t offset, const void* data, size_t size) {
  // memcpy checks no bounds, so the range is tested first; data ending exactly at the block's end
  // still fits.
  if (offset + size > bytes_.size()) throw std::out_of_range("block too small");
  std::memcpy(bytes_.data() + offset, data, size);
  return *this;
}

Block& Block::Bytes(size_t offset, const std::vector<uint8_t>& data) {
  return Bytes(offset, data.data(), data.size());
}

Block& Block::Text(size_t offset, const std::string& text) {
  // The terminating NUL is copied too, so a text of 5 characters takes 6 bytes.
  return Bytes(offset, text.c_str(), text.size() + 1);
}

uint32_t U32At(const std::vector<uint8_t>& block, size_t offset) {
  uint32_t value = 0;
  // Starts at the highest byte: 78 56 34 12 is gathered as 0x12, 0x1234, 0x123456, 0x12345678.
  for (int i = 3; i >= 0; --i) value = (value << 8) | block.at(offset + i);
  return value;
}

uint16_t U16At(const std::vector<uint8_t>& block, size_t offset) {
  return static_cast<uint16_t>(block.at(offset) | (block.at(offset + 1) << 8));
}

std::string TextAt(const std::vector<uint8_t>& block, size_t offset, size_t size) {
  const char* start = reinterpret_cast<const char*>(block.data() + offset);
  // Ends at the first NUL, or after size bytes when the field holds none.
  return std::string(start, strnlen(start, size));
}

std::vector<uint8_t> BytesAt(const std::vector<uint8_t>& block, size_t offset, size_t size) {
  if (offset + size > block.size()) throw std::out_of_range("block too small");
  return std::vector<uint8_t>(block.begin() + offset, block.begin() + offset + size);
}

Block AddressRequest(uint32_t socket, const std::vector<uint8_t>& address, uint32_t length) {
  namespace field = call::socket_address;
  Block block(field::kSize);
  // The length field is independent of the bytes copied, so a test can announce a length that
  // doesn't match the address.
  block.U32(field::kSocket, socket).Bytes(field::kAddress, address).U32(field::kAddressLength, length);
  return block;
}

Block NameRequest(uint32_t socket, uint32_t room, uint8_t fill) {
  namespace field = call::socket_address;
  // The fill goes in first; only the socket and length fields are then overwritten.
  Block block(field::kSize, fill);
  block.U32(field::kSocket, socket).U32(field::kAddressLength, room);
  return block;
}

std::vector<uint8_t> WinsockAddress(uint16_t port, uint32_t address) {
  std::vector<uint8_t> name(call::socket_address::kAddressSize, 0);
  name[0] = 2;  // AF_INET, little-endian
  name[2] = static_cast<uint8_t>(port >> 8);
  name[3] = static_cast<uint8_t>(port);
  // 0x7F000001 becomes 7F 00 00 01 in bytes 4 to 7; the bytes after them stay zero.
  for (int i = 0; i < 4; ++i) name[4 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  return name;
}

uint16_t PortOf(const std::vector<uint8_t>& block, size_t offset) {
  // Skips the two family bytes; 00 50 gives port 80.
  return static_cast<uint16_t>((block.at(offset + 2) << 8) | block.at(offset + 3));
}

}  // namespace tcpferry_test

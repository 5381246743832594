// Little-endian fields of the product's files (databases, the index, the
// snapshot catalogues and payload headers, the fingerprint's block words):
// the low byte first, whatever the byte order of the machine.
#pragma once
#include <cstdint>

inline int16_t LittleInt16(const uint8_t* bytes) {
  return int16_t(uint16_t(bytes[0] | bytes[1] << 8));
}

inline uint32_t LittleUint32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
         uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

// The 32-bit file fingerprint: two 512-byte block sums, one at the start of
// the file and one at its middle. The index EDISKCHK.DAT holds the values the
// product's writer computed with this same rule, so every step here is part
// of the file format.
//
// The rule itself (BlockSum and FingerprintOfBlocks) uses no file system and
// is defined in this header: FileFingerprint applies it to a DOS file, and
// the writer of the index (a host tool) applies it to the bytes it writes, so
// both sides compute their values from one piece of code.
#pragma once
#include <cstdint>

#include "engine/little_endian.h"

enum : uint16_t { FINGERPRINT_BLOCK_SIZE = 512 };

// Reads up to one block at offset into block and returns how many bytes came
// (0 when the seek or the read fails). It does not clear the block first.
typedef uint16_t (*FingerprintReadBlock)(void* source, int32_t offset,
                                         uint8_t* block);

// The sum over length / 4 little-endian words of the buffer, each with its
// low 16 bits inverted; a remainder below four bytes is ignored.
inline uint32_t BlockSum(const uint8_t* buffer, uint16_t length) {
  if (buffer == nullptr) return 0;
  uint32_t sum = 0;
  for (uint16_t i = 0; i + 4 <= length; i += 4) {
    sum += LittleUint32(buffer + i) ^ 0x0000FFFFu;
  }
  return sum;
}

// The two-block rule over a source of `length` bytes. The block buffer is
// filled with zero bytes once, before the first read: a source shorter than
// 512 bytes sums its bytes followed by zeros. The second read reuses the
// buffer, so after a short second read its tail still holds the first
// block's bytes at the same positions, and they are summed again. Only the
// blocks at offset 0 and at length / 2 take part.
inline uint32_t FingerprintOfBlocks(int32_t length, FingerprintReadBlock read,
                                    void* source) {
  uint8_t block[FINGERPRINT_BLOCK_SIZE] = {};
  uint32_t total = 0;
  if (read(source, 0, block) > 0)
    total = BlockSum(block, FINGERPRINT_BLOCK_SIZE);
  int32_t middle = int32_t(uint32_t(length) / 2);
  if (read(source, middle, block) > 0)
    total += BlockSum(block, FINGERPRINT_BLOCK_SIZE);
  return total;
}

// The fingerprint of a DOS file, or 0 when it cannot be opened (or no block
// could be read). Opens the file read-only and closes it before returning.
// With exists, also whether the file is there: 1 when it opened, else what
// an existence test says (a directory, or a file DOS will not open, still
// exists). The open is the existence test of a file that is there: on a
// FAT disk every by-name call reads its directory from the start, and a
// test of its own would read it once more.
uint32_t FileFingerprint(const char* path, int16_t* exists = nullptr);

// File fingerprint: the sum of two 512-byte block sums, one at the start of
// the file and one at its middle. Cheap enough for whole-disk searches on a
// floppy-booted machine; it detects changed content, nothing more.
#include "engine/fingerprint.h"

#include "platform/pc.h"

namespace {

const uint16_t kBlockSize = 512;

uint32_t LittleEndianWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
         uint32_t(p[3]) << 24;
}

// One read of up to a block at offset; a failed read counts as no bytes.
uint16_t ReadBlock(int16_t handle, int32_t offset, uint8_t* block) {
  int32_t position = 0;
  if (DosSeek(handle, offset, SEEK_FROM_START, &position) != DOSERR_OK)
    return 0;
  uint16_t done = 0;
  if (DosRead(handle, block, kBlockSize, &done) != DOSERR_OK) return 0;
  return done;
}

}  // namespace

// Each little-endian word has its low 16 bits inverted before it is added;
// a remainder below four bytes is ignored.
uint32_t BlockSum(const uint8_t* buffer, uint16_t length) {
  if (buffer == nullptr) return 0;
  uint32_t sum = 0;
  for (uint16_t i = 0; i + 4 <= length; i += 4)
    sum += LittleEndianWord(buffer + i) ^ 0x0000FFFFu;
  return sum;
}

// The block buffer is filled with zero bytes before the first read, so a
// file shorter than 512 bytes sums its bytes followed by zeros. The second
// read reuses the buffer: after a short read the tail still holds the first
// block's bytes, and they are summed again, as the product's writer does.
uint32_t FileFingerprint(const char* path) {
  if (path == nullptr) return 0;
  int16_t handle = -1;
  if (DosOpen(path, OPEN_READ, &handle) != DOSERR_OK) return 0;

  int32_t length = 0;
  if (DosSeek(handle, 0, SEEK_FROM_END, &length) != DOSERR_OK) length = 0;

  uint8_t block[kBlockSize] = {};
  uint32_t total = 0;
  if (ReadBlock(handle, 0, block) > 0) total = BlockSum(block, kBlockSize);
  int32_t middle = int32_t(uint32_t(length) / 2);
  if (ReadBlock(handle, middle, block) > 0) total += BlockSum(block, kBlockSize);

  DosClose(handle);
  return total;
}

// File fingerprint of a DOS file: the two-block rule of fingerprint.h over a
// DOS handle. At most 1024 bytes are read, whatever the file's size, so
// hundreds of files and whole-disk searches stay cheap.
#include "engine/fingerprint.h"

#include "platform/pc.h"

namespace {

// One read of up to a block at offset; a failed seek or read counts as a
// read of no bytes, so that block adds nothing.
uint16_t ReadDosBlock(void* source, int32_t offset, uint8_t* block) {
  int16_t handle = *static_cast<int16_t*>(source);
  int32_t position = 0;
  if (DosSeek(handle, offset, SEEK_FROM_START, &position) != DOSERR_OK)
    return 0;
  uint16_t done = 0;
  if (DosRead(handle, block, FINGERPRINT_BLOCK_SIZE, &done) != DOSERR_OK)
    return 0;
  return done;
}

}  // namespace

uint32_t FileFingerprint(const char* path, int16_t* exists) {
  if (exists != nullptr) *exists = 0;
  if (path == nullptr) return 0;
  int16_t handle = -1;
  if (DosOpen(path, OPEN_READ, &handle) != DOSERR_OK) {
    if (exists != nullptr) *exists = RtAccess(path) == 0;
    return 0;
  }
  if (exists != nullptr) *exists = 1;

  // The length comes from a seek to the end; the reads seek back themselves.
  int32_t length = 0;
  if (DosSeek(handle, 0, SEEK_FROM_END, &length) != DOSERR_OK) length = 0;

  uint32_t total = FingerprintOfBlocks(length, ReadDosBlock, &handle);
  DosClose(handle);
  return total;
}

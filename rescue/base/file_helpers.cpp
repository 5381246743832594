// Copy, compare and delete. Data moves in blocks of TUNE_COPY_BUFFER bytes
// (platform/tuning.h) through
// buffers of the data segment, so these work however little heap is left;
// none of them calls another while it holds a buffer.
#include "base/file_helpers.h"

#include <cstring>

#include "platform/pc.h"

uint8_t CopyBuffer[TUNE_COPY_BUFFER];
uint8_t FirstCompareBuffer[TUNE_COPY_BUFFER];
uint8_t SecondCompareBuffer[TUNE_COPY_BUFFER];

namespace {

const uint16_t kBlockSize = TUNE_COPY_BUFFER;

// One block of a copy: count bytes from source to destination through
// CopyBuffer. 0 on a short read or write (a short write is a full disk).
int16_t CopyBlock(int16_t source, int16_t destination, uint16_t count) {
  uint16_t done = 0;
  return DosRead(source, CopyBuffer, count, &done) == DOSERR_OK && done == count &&
         DosWrite(destination, CopyBuffer, count, &done) == DOSERR_OK && done == count;
}

// One block of a comparison: count bytes of each file, 0 when either read
// comes short or the bytes differ.
int16_t CompareBlock(int16_t first, int16_t second, uint16_t count) {
  uint16_t firstDone = 0;
  uint16_t secondDone = 0;
  return DosRead(first, FirstCompareBuffer, count, &firstDone) == DOSERR_OK &&
         DosRead(second, SecondCompareBuffer, count, &secondDone) == DOSERR_OK &&
         firstDone == count && secondDone == count &&
         memcmp(FirstCompareBuffer, SecondCompareBuffer, count) == 0;
}

// The one loop over a length in blocks of at most kBlockSize bytes: step gets the
// two handles and each block's length, and the first step that fails ends
// the loop with 0.
typedef int16_t (*BlockStep)(int16_t first, int16_t second, uint16_t count);
int16_t ForEachBlock(int16_t first, int16_t second, int32_t length, BlockStep step) {
  for (int32_t remaining = length; remaining > 0; remaining -= kBlockSize) {
    uint16_t count = remaining > kBlockSize ? kBlockSize : uint16_t(remaining);
    if (!step(first, second, count)) return 0;
  }
  return 1;
}

}  // namespace

int16_t ForceDeleteFile(const char* path) {
  uint8_t attributes = 0;
  if (DosGetAttributes(path, &attributes) != DOSERR_OK) return 0;
  if ((attributes & ATTR_READONLY) && !(attributes & ATTR_DIRECTORY))
    DosSetAttributes(path, attributes & ~ATTR_READONLY);
  return DosDelete(path) == DOSERR_OK;
}

int16_t CopyBytes(int16_t source, int16_t destination, int32_t length) {
  return ForEachBlock(source, destination, length, CopyBlock);
}

int16_t FileLength(int16_t handle, int32_t offset, int32_t* length) {
  int32_t position = 0;
  if (DosSeek(handle, 0, SEEK_FROM_END, length) != DOSERR_OK) return 0;
  return DosSeek(handle, offset, SEEK_FROM_START, &position) == DOSERR_OK;
}

// The destination is deleted before it is written (its read-only attribute
// cleared first) and gets normal attributes; callers that need others set
// them afterwards. A copy that fails part way leaves a shortened
// destination and gives 0; callers have backed the file up before.
int16_t CopyFile(const char* destination, const char* source) {
  int16_t input = -1;
  int16_t output = -1;
  if (DosOpen(source, OPEN_READ, &input) != DOSERR_OK) return 0;
  ForceDeleteFile(destination);  // a missing destination is no error
  if (DosCreate(destination, ATTR_NORMAL, &output) != DOSERR_OK) {
    DosClose(input);
    return 0;
  }
  int32_t length = 0;
  int16_t copied = FileLength(input, 0, &length) && CopyBytes(input, output, length);
  if (DosClose(output) != DOSERR_OK) copied = 0;
  DosClose(input);
  return copied;
}

int16_t SetAttributesRetried(const char* path, uint8_t attributes) {
  if (DosSetAttributes(path, attributes) == DOSERR_OK) return 1;
  return DosSetAttributes(path, attributes) == DOSERR_OK;
}

// Only the first file's length counts: a second file that starts with the
// first one's bytes and goes on is reported the same.
int16_t SameFileContents(const char* first, const char* second) {
  int16_t firstHandle = -1;
  int16_t secondHandle = -1;
  if (DosOpen(first, OPEN_READ, &firstHandle) != DOSERR_OK) return 0;
  if (DosOpen(second, OPEN_READ, &secondHandle) != DOSERR_OK) {
    DosClose(firstHandle);
    return 0;
  }
  int32_t length = 0;
  int16_t same = FileLength(firstHandle, 0, &length) &&
                 ForEachBlock(firstHandle, secondHandle, length, CompareBlock);
  DosClose(firstHandle);
  DosClose(secondHandle);
  return same;
}

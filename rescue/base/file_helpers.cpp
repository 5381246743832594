// Copy, backup, move and compare. Data moves in 4096-byte blocks through
// buffers of the data segment, so these work however little heap is left;
// none of them calls another while it holds a buffer.
#include "base/file_helpers.h"

#include <cstdio>
#include <cstring>

#include "base/name_rules.h"
#include "base/replace_file.h"
#include "driver/settings.h"
#include "platform/pc.h"
#include "base/state.h"

uint8_t CopyBuffer[4096];
uint8_t FirstCompareBuffer[4096];
uint8_t SecondCompareBuffer[4096];

namespace {

const uint16_t kBlockSize = 4096;
// "move %s %s > NUL" with two paths of up to 259 characters.
const uint16_t kCommandSize = 2 * DOS_PATH_SIZE + 16;

// One block of a copy: count bytes from source to destination through
// CopyBuffer. 0 on a short read or write (a short write is a full disk).
int16_t CopyBlock(int16_t source, int16_t destination, uint16_t count) {
  uint16_t done = 0;
  return DosRead(source, CopyBuffer, count, &done) == DOSERR_OK &&
         done == count &&
         DosWrite(destination, CopyBuffer, count, &done) == DOSERR_OK &&
         done == count;
}

// One block of a comparison: count bytes of each file, 0 when either read
// comes short or the bytes differ.
int16_t CompareBlock(int16_t first, int16_t second, uint16_t count) {
  uint16_t firstDone = 0;
  uint16_t secondDone = 0;
  return DosRead(first, FirstCompareBuffer, count, &firstDone) == DOSERR_OK &&
         DosRead(second, SecondCompareBuffer, count, &secondDone) ==
             DOSERR_OK &&
         firstDone == count && secondDone == count &&
         memcmp(FirstCompareBuffer, SecondCompareBuffer, count) == 0;
}

// The one loop over a length in blocks of at most 4096 bytes: step gets the
// two handles and each block's length, and the first step that fails ends
// the loop with 0.
typedef int16_t (*BlockStep)(int16_t first, int16_t second, uint16_t count);
int16_t ForEachBlock(int16_t first, int16_t second, int32_t length,
                     BlockStep step) {
  for (int32_t remaining = length; remaining > 0; remaining -= kBlockSize) {
    uint16_t count = remaining > kBlockSize ? kBlockSize : uint16_t(remaining);
    if (!step(first, second, count)) return 0;
  }
  return 1;
}

// The file name and extension of path, without drive or directory.
const char* NamePart(const char* path) {
  const char* name = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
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
  int16_t copied =
      FileLength(input, 0, &length) && CopyBytes(input, output, length);
  if (DosClose(output) != DOSERR_OK) copied = 0;
  DosClose(input);
  return copied;
}

// One backup slot per file name in EDiskDir\BACKUP: the newest backup of a
// name replaces the older one, whatever directory either came from. A copy
// that fails is removed again, so that an undo never puts a shortened file
// back in place of the one that was saved.
int16_t BackupFile(const char* path) {
  if (RtAccess(path) != 0) return 1;  // nothing to keep
  char backupPath[DOS_PATH_SIZE];
  if (!BuildPath(backupPath, EDiskDir, "BACKUP") ||
      !BuildPath(backupPath, backupPath, NamePart(path)))
    return 0;
  // The earlier copy in the slot keeps its name until the new one is whole.
  return CopyReplacing(backupPath, path);
}

int16_t SetAttributesRetried(const char* path, uint8_t attributes) {
  if (DosSetAttributes(path, attributes) == DOSERR_OK) return 1;
  return DosSetAttributes(path, attributes) == DOSERR_OK;
}

namespace {

// Outside the byte: the moved file keeps the attributes the move gave it.
const uint16_t kKeepAttributes = 0x100;

// The file of that name in the directory is set aside first (read-only or
// not; SetFileAside), since the interpreter's move would not replace it;
// then the move runs with its messages sent to NUL. The file set aside is
// deleted once the moved file has its name, and gets its name back when the
// move failed; a run cut off in between finds it (RecoverSetAside). The
// result is the interpreter's, as it comes. The target is kept when the
// file to move is missing, and a path that the interpreter would read as
// more than one plain name is refused (-1) before anything is touched.
int16_t Move(const char* file, const char* directory, uint16_t attributes) {
  if (!IsCommandWord(file) || !IsCommandWord(directory))
    return -1;
  char command[kCommandSize];
  if (snprintf(command, sizeof command, "move %s %s > NUL", file,
               directory) >= int(sizeof command))
    return -1;
  char target[DOS_PATH_SIZE];
  SetAsideFile aside;
  aside.held = 0;
  const char* lastSeparator = strrchr(file, '\\');
  if (lastSeparator != nullptr) {
    if (!JoinPath(target, directory, lastSeparator)) return -1;
    if (RtAccess(file) == 0) SetFileAside(target, &aside);
  }
  int16_t result = RtSystem(command);
  int16_t arrived = lastSeparator != nullptr && result == 0 && RtAccess(target) == 0;
  if (arrived && attributes != kKeepAttributes)
    SetAttributesRetried(target, uint8_t(attributes));
  if (!aside.held) return result;
  if (arrived)
    DropSetAside(&aside);
  else
    PutFileBack(&aside);
  return result;
}

}  // namespace

int16_t MoveFileTo(const char* file, const char* directory) {
  return Move(file, directory, kKeepAttributes);
}

int16_t MoveFileWithAttributes(const char* file, const char* directory,
                               uint8_t attributes) {
  return Move(file, directory, attributes);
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

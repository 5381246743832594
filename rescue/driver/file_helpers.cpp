// Copy, backup, move and compare. Data moves in 4096-byte blocks through
// buffers of the data segment, so these work however little heap is left;
// none of them calls another while it holds a buffer.
#include "driver/file_helpers.h"

#include <cstdio>
#include <cstring>

#include "dos/profile.h"
#include "driver/settings.h"
#include "platform/pc.h"
#include "state.h"

uint8_t CopyBuffer[4096];
uint8_t FirstCompareBuffer[4096];
uint8_t SecondCompareBuffer[4096];

namespace {

const uint16_t kBlockSize = 4096;
// "move %s %s > NUL" with two paths of up to 259 characters.
const uint16_t kCommandSize = 2 * DOS_PATH_SIZE + 16;

uint16_t BlockLength(int32_t remaining) {
  return remaining > kBlockSize ? kBlockSize : uint16_t(remaining);
}

// The file name and extension of path, without drive or directory.
const char* NamePart(const char* path) {
  const char* name = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// A path handed to the command interpreter must stay one argument and a
// plain name: blanks and , ; = + separate arguments, < > | redirect or pipe,
// * ? would move every file they match, / starts a switch. None of them can
// occur in a DOS path, so refusing them refuses no real file.
int16_t PlainCommandArgument(const char* text) {
  if (text[0] == '\0') return 0;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c <= ' ' || strchr("\"<>|,;=+*?/", c) != nullptr) return 0;
  }
  return 1;
}

}  // namespace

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
  int32_t remaining = 0;
  int16_t copied = FileLength(input, 0, &remaining);
  while (copied && remaining > 0) {
    uint16_t count = BlockLength(remaining);
    uint16_t done = 0;
    if (DosRead(input, CopyBuffer, count, &done) != DOSERR_OK ||
        done < count ||
        DosWrite(output, CopyBuffer, count, &done) != DOSERR_OK ||
        done < count)
      copied = 0;  // a short write is a full disk
    remaining -= kBlockSize;
  }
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
  if (snprintf(backupPath, sizeof backupPath, "%s\\BACKUP\\%s", EDiskDir,
               NamePart(path)) >= int(sizeof backupPath))
    return 0;
  ForceDeleteFile(backupPath);
  if (CopyFile(backupPath, path)) return 1;
  ForceDeleteFile(backupPath);
  return 0;
}

// The file of that name in the directory is deleted first (read-only or
// not), since the interpreter's move would not replace it; then the move
// runs with its messages sent to NUL. The result is the interpreter's, as
// it comes. The target is kept when the file to move is missing, and a
// path that the interpreter would read as more than one plain name is
// refused (-1) before anything is deleted.
int16_t MoveFileTo(const char* file, const char* directory) {
  if (!PlainCommandArgument(file) || !PlainCommandArgument(directory))
    return -1;
  const char* lastSeparator = strrchr(file, '\\');
  if (lastSeparator != nullptr) {
    char target[DOS_PATH_SIZE];
    if (snprintf(target, sizeof target, "%s%s", directory, lastSeparator) >=
        int(sizeof target))
      return -1;
    if (RtAccess(file) == 0) ForceDeleteFile(target);
  }
  char command[kCommandSize];
  if (snprintf(command, sizeof command, "move %s %s > NUL", file,
               directory) >= int(sizeof command))
    return -1;
  return RtSystem(command);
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
  int32_t remaining = 0;
  int16_t same = FileLength(firstHandle, 0, &remaining);
  while (same && remaining > 0) {
    uint16_t count = BlockLength(remaining);
    uint16_t firstDone = 0;
    uint16_t secondDone = 0;
    if (DosRead(firstHandle, FirstCompareBuffer, count, &firstDone) !=
            DOSERR_OK ||
        DosRead(secondHandle, SecondCompareBuffer, count, &secondDone) !=
            DOSERR_OK ||
        firstDone < count || secondDone < count ||
        memcmp(FirstCompareBuffer, SecondCompareBuffer, count) != 0)
      same = 0;
    remaining -= kBlockSize;
  }
  DosClose(firstHandle);
  DosClose(secondHandle);
  return same;
}

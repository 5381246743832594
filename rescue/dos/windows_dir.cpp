// Finding the Windows directory under plain DOS: a depth-first walk of the
// local hard disks, C: onward, for the first directory that holds WIN.COM,
// WIN.INI, SYSTEM.INI and SYSTEM. Also the path services of such walks.
#include "dos/windows_dir.h"

#include <cstdio>
#include <cstring>

#include "dos/profile.h"
#include "platform/pc.h"
#include "state.h"

namespace {


// Every kind of entry: files with any attributes, sub-directories and the
// volume label.
const uint8_t kEveryEntry = ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM |
                            ATTR_LABEL | ATTR_DIRECTORY | ATTR_ARCHIVE;


// Levels below the root of a pattern: C:\*.* is 0, C:\WINDOWS\*.* is 1.
int16_t PatternDepth(const char* pattern) {
  int16_t separators = 0;
  for (; *pattern; ++pattern)
    if (*pattern == '\\') ++separators;
  return separators > 0 ? int16_t(separators - 1) : 0;
}

// Length of the drive and directory of path as the run time's path splitter
// takes them: through the last backslash (or slash), else through the
// drive's colon.
int DirectoryPartLength(const char* path) {
  int length = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  for (int i = 0; path[i] != '\0'; ++i)
    if (path[i] == '\\' || path[i] == '/') length = i + 1;
  return length;
}

// Drive and directory of path, then the given parts, into out (260 bytes).
// Formats into a buffer of its own first, so out may be one of the inputs.
int16_t JoinToDirectory(const char* path, const char* name,
                        const char* suffix, char* out) {
  char joined[DOS_PATH_SIZE];
  if (snprintf(joined, sizeof joined, "%.*s%s%s", DirectoryPartLength(path),
               path, name, suffix) >= int(sizeof joined))
    return 0;
  memcpy(out, joined, strlen(joined) + 1);
  return 1;
}

// Tests 2 to 4 of a Windows directory, for the directory of pattern that
// holds WIN.COM: WIN.INI and SYSTEM.INI exist, and a search for SYSTEM with
// the sub-directory attribute finds an entry. Kept out of the recursion so
// that its path buffer is not on the stack of every level.
int16_t HoldsWindowsFiles(const char* pattern) {
  char path[DOS_PATH_SIZE];
  if (!SiblingPath(pattern, "WIN.INI", path) || RtAccess(path) != 0) return 0;
  if (!SiblingPath(pattern, "SYSTEM.INI", path) || RtAccess(path) != 0)
    return 0;
  DosFindData entry;
  if (!SiblingPath(pattern, "SYSTEM", path) ||
      DosFindFirst(path, ATTR_DIRECTORY, &entry) != DOSERR_OK)
    return 0;
  return 1;
}

}  // namespace

// Drives C: up to LASTDRIVE - 1; A: and B: are never searched. A drive that
// cannot be made current, or whose truename begins with another letter
// (a network or substituted drive), is skipped. The drive current at entry
// is current again on return, whatever the outcome.
int16_t FindWindowsDir() {
  if (WindowsDirFound == 1) return 1;  // already cut to the directory
  uint8_t home = DosGetCurrentDrive();
  uint16_t driveCount = DosSelectDrive(home);
  char pattern[DOS_PATH_SIZE] = "A:\\*.*";
  char truename[DOS_PATH_SIZE];
  for (uint16_t drive = DOS_FIRST_HARD_DISK; drive < driveCount && drive < DOS_DRIVE_COUNT; ++drive) {
    DosSelectDrive(uint8_t(drive));
    if (DosGetCurrentDrive() != drive) continue;
    pattern[0] = char('A' + drive);
    if (!CanonicalPath(pattern, truename) || truename[0] != pattern[0])
      continue;
    if (SearchWindowsDir(pattern)) {
      DosSelectDrive(home);
      size_t length = strlen(WindowsDir);
      WindowsDir[length >= 4 ? length - 4 : 0] = '\0';  // "\*.*"
      return 1;
    }
  }
  DosSelectDrive(home);
  return 0;
}

// Pre-order in directory order: a sub-directory is searched the moment the
// walk meets it, so the first qualifying directory met wins. A search error
// ends the walk of that directory only.
int16_t SearchWindowsDir(const char* pattern) {
  if (WindowsDirFound == 1) return 1;
  if (PatternDepth(pattern) > DOS_MAX_TREE_DEPTH) return 0;
  DosFindData entry;
  if (DosFindFirst(pattern, kEveryEntry, &entry) != DOSERR_OK) return 0;
  do {
    if (entry.attributes & ATTR_DIRECTORY) {
      char subPattern[DOS_PATH_SIZE];
      // A sub-directory whose pattern would not fit is passed over.
      if (IsDotEntry(entry.name) ||
          !SubdirPattern(pattern, subPattern, entry.name))
        continue;
      if (SearchWindowsDir(subPattern) && WindowsDirFound == 1) return 1;
    } else if (SameTextIgnoringCase(entry.name, "WIN.COM") &&
               HoldsWindowsFiles(pattern)) {
      if (snprintf(WindowsDir, sizeof WindowsDir, "%s", pattern) >=
          int(sizeof WindowsDir)) {
        WindowsDir[0] = '\0';
        return 0;
      }
      WindowsDirFound = 1;
      return 1;
    }
  } while (DosFindNext(&entry) == DOSERR_OK);
  return 0;
}

int16_t CanonicalPath(const char* path, char* out) {
  return DosTruename(path, out) == DOSERR_OK;
}

int16_t SiblingPath(const char* path, const char* name, char* out) {
  return JoinToDirectory(path, name, "", out);
}

int16_t IsDotEntry(const char* name) {
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

int16_t SubdirPattern(const char* path, char* out, const char* name) {
  return JoinToDirectory(path, name, "\\*.*", out);
}

// Finding the Windows directory under plain DOS: a depth-first walk of the
// local hard disks, C: onward, for the first directory that holds WIN.COM,
// WIN.INI, SYSTEM.INI and SYSTEM.
#include "base/windows_dir.h"

#include <cstdio>
#include <cstring>

#include "base/name_rules.h"
#include "base/tree_walk.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// The files that make a directory with WIN.COM the Windows directory:
// WIN.INI and SYSTEM.INI exist, and a search for SYSTEM with the
// sub-directory attribute finds an entry. Kept out of the walk so that its
// path buffer is on the stack only while it runs.
int16_t HoldsWindowsFiles(const char* pattern) {
  char path[DOS_PATH_SIZE];
  if (!SiblingPath(pattern, "WIN.INI", path)) return 0;
  if (RtAccess(path) != 0) return 0;
  if (!SiblingPath(pattern, "SYSTEM.INI", path) || RtAccess(path) != 0) return 0;
  DosFindData entry;
  if (!SiblingPath(pattern, "SYSTEM", path) ||
      DosFindFirst(path, ATTR_DIRECTORY, &entry) != DOSERR_OK)
    return 0;
  return 1;
}

// One entry of the walk: the first WIN.COM whose directory holds the other
// files wins, its pattern kept in WindowsDir. A pattern that does not fit
// there is passed over.
int16_t VisitEntry(const char* pattern, const DosFindData* entry, void*) {
  if ((entry->attributes & ATTR_DIRECTORY) || !SameTextIgnoringCase(entry->name, "WIN.COM") ||
      !HoldsWindowsFiles(pattern))
    return 0;
  if (!JoinPath(WindowsDir, pattern, "", "")) {
    WindowsDir[0] = '\0';
    return 0;
  }
  WindowsDirFound = 1;
  return 1;
}

int16_t VisitDrive(const char* rootPattern, void*) { return SearchWindowsDir(rootPattern); }

}  // namespace

// A: and B: are never searched (WalkHardDisks). The directory found is
// kept without its "\*.*".
int16_t FindWindowsDir() {
  if (WindowsDirFound == 1) return 1;  // already cut to the directory
  if (!WalkHardDisks(VisitDrive, nullptr)) return 0;
  size_t length = strlen(WindowsDir);
  WindowsDir[length >= 4 ? length - 4 : 0] = '\0';  // "\*.*"
  return 1;
}

// Pre-order in directory order: a sub-directory is searched the moment the
// walk meets it, so the first qualifying directory met wins.
int16_t SearchWindowsDir(const char* pattern) {
  if (WindowsDirFound == 1) return 1;
  return WalkTree(pattern, VisitEntry, nullptr) && WindowsDirFound == 1;
}

// The drive walk and the bounded tree walk (tree_walk.h). The tree walk
// keeps an explicit stack of search records instead of recursing, so its
// cost on the stack is a few bytes whatever the depth.
#include "base/tree_walk.h"

#include <cstring>

#include "base/name_rules.h"

namespace {

// Every kind of entry: files with any attributes, sub-directories and the
// volume label.
const uint8_t kEveryEntry =
    ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_LABEL | ATTR_DIRECTORY | ATTR_ARCHIVE;

// The walk in progress: the pattern of the directory listed at the deepest
// level, and each level's search record (level 0 lists the start pattern).
struct Walk {
  char pattern[DOS_PATH_SIZE];
  DosFindData level[DOS_MAX_TREE_DEPTH + 1];
  uint8_t running;
};
Walk TheWalk;

// Levels below the root of a pattern: C:\*.* is 0, C:\WINDOWS\*.* is 1.
int16_t PatternDepth(const char* pattern) {
  int16_t separators = 0;
  for (; *pattern; ++pattern)
    if (*pattern == '\\') ++separators;
  return separators > 0 ? int16_t(separators - 1) : 0;
}

// C:\WINDOWS\SYSTEM\*.* becomes C:\WINDOWS\*.*: the pattern of the
// directory one level up.
void LeaveDirectory(char* pattern) {
  char* last = strrchr(pattern, '\\');
  if (last == nullptr) return;
  *last = '\0';
  char* parent = strrchr(pattern, '\\');
  if (parent == nullptr) return;
  strcpy(parent + 1, "*.*");
}

// Goes into the directory of the entry when the bound and the pattern's
// size allow and it lists anything. 1 when the walk is now one level
// deeper.
int16_t EnterDirectory(Walk* walk, int16_t* top, int16_t depth, const DosFindData* entry) {
  if (!(entry->attributes & ATTR_DIRECTORY) || IsDotEntry(entry->name) ||
      depth >= DOS_MAX_TREE_DEPTH || !SubdirPattern(walk->pattern, walk->pattern, entry->name))
    return 0;
  if (DosFindFirst(walk->pattern, kEveryEntry, &walk->level[*top + 1]) != DOSERR_OK) {
    LeaveDirectory(walk->pattern);
    return 0;
  }
  ++*top;
  return 1;
}

int16_t RunWalk(Walk* walk, EntryVisit visit, void* context) {
  int16_t rootDepth = PatternDepth(walk->pattern);
  if (rootDepth > DOS_MAX_TREE_DEPTH ||
      DosFindFirst(walk->pattern, kEveryEntry, &walk->level[0]) != DOSERR_OK)
    return 0;
  int16_t top = 0;
  for (;;) {
    // The record of the deepest level holds an entry not yet visited.
    const DosFindData* entry = &walk->level[top];
    if (visit(walk->pattern, entry, context)) return 1;
    if (EnterDirectory(walk, &top, int16_t(rootDepth + top), entry)) continue;
    while (DosFindNext(&walk->level[top]) != DOSERR_OK) {
      if (top == 0) return 0;
      --top;
      LeaveDirectory(walk->pattern);
    }
  }
}

}  // namespace

int16_t WalkHardDisks(DriveVisit visit, void* context) {
  uint8_t home = DosGetCurrentDrive();
  uint16_t driveCount = DosSelectDrive(home);
  char pattern[] = "A:\\*.*";
  char truename[DOS_TRUENAME_SIZE];
  int16_t ended = 0;
  for (uint16_t drive = DOS_FIRST_HARD_DISK;
       !ended && drive < driveCount && drive < DOS_DRIVE_COUNT; ++drive) {
    DosSelectDrive(uint8_t(drive));
    if (DosGetCurrentDrive() != drive) continue;
    pattern[0] = char('A' + drive);
    if (!CanonicalPath(pattern, truename) || truename[0] != pattern[0]) continue;
    ended = visit(pattern, context);
  }
  DosSelectDrive(home);
  return ended;
}

int16_t WalkTree(const char* pattern, EntryVisit visit, void* context) {
  Walk* walk = &TheWalk;
  if (walk->running || !JoinPath(walk->pattern, pattern, "", "")) return 0;
  walk->running = 1;
  int16_t ended = RunWalk(walk, visit, context);
  walk->running = 0;
  return ended;
}

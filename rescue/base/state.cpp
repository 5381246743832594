// The shared state of `rescue` (state.h) and its load-time values.
#include "base/state.h"

#include <cstring>

// The value parameter is dropped here, so each scalar begins as zero from static storage:
// BootFileCount is 0, not 4, until ResetRescueState assigns its listed value.
#define RESCUE_DEFINE_SCALAR(type, name, value) type name;
#define RESCUE_DEFINE_ARRAY(type, name, size) type name size;
// Expands to nothing because BootFileTable is defined below with its paths; a definition here
// would be a second one.
#define RESCUE_DEFINE_TABLE(type, name, size)
RESCUE_STATE(RESCUE_DEFINE_SCALAR, RESCUE_DEFINE_ARRAY, RESCUE_DEFINE_TABLE)

BootFile BootFileTable[4] = {
    {0, "", "C:\\CONFIG.W40", "C:\\CONFIG.SYS", ATTR_ARCHIVE},
    {0, "", "C:\\AUTOEXEC.W40", "C:\\AUTOEXEC.BAT", ATTR_ARCHIVE},
    {0, "A:\\IO.SYS", "C:\\WINBOOT.SYS", "C:\\IO.SYS",
     ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE},
    {0, "A:\\COMMAND.COM", "C:\\COMMAND.W40", "C:\\COMMAND.COM", ATTR_ARCHIVE},
};

void NoteRepair(int16_t done) {
  int16_t* count = done ? &FilesRepaired : &FilesNotRepaired;
  // The count stops at 32767 instead of overflowing.
  if (*count < INT16_MAX) ++*count;
}

namespace {

// The paths of the table never change; only the marks do.
void ClearMarks(BootFile (&table)[4]) {
  for (BootFile& row : table) row.Missing = 0;
}

}  // namespace

void ResetRescueState() {
#define RESCUE_RESET_SCALAR(type, name, value) name = value;
#define RESCUE_RESET_ARRAY(type, name, size) memset(name, 0, sizeof name);
// Clearing the table with memset would wipe its paths, which nothing here could restore.
#define RESCUE_RESET_TABLE(type, name, size) ClearMarks(name);
  RESCUE_STATE(RESCUE_RESET_SCALAR, RESCUE_RESET_ARRAY, RESCUE_RESET_TABLE)
}

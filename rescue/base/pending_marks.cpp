// The pending-marks record: an empty file in the Windows directory, like the
// WNBOOTNG.STS marker.
#include "base/pending_marks.h"

#include "base/file_helpers.h"
#include "base/name_rules.h"
#include "base/state.h"
#include "platform/pc.h"

namespace {

const char kPendingMarksFile[] = "EDISKPND.STS";

// The record's path. 0 when it would not fit.
int16_t PendingMarksPath(char* path) {
  return BuildPath(path, WindowsDir, kPendingMarksFile);
}

}  // namespace

void NoteRepairStarting() {
  RestartNeeded = 1;
  NotePendingMarks();
}

void NotePendingMarks() {
  char path[DOS_PATH_SIZE];
  if (!PendingMarksPath(path) || RtAccess(path) == 0) return;
  int16_t handle = -1;
  // A record that cannot be written costs only what a cut would cost
  // without it: the marks of this run's repairs.
  if (DosCreate(path, ATTR_NORMAL, &handle) == DOSERR_OK) DosClose(handle);
}

int16_t MarksPending() {
  char path[DOS_PATH_SIZE];
  return PendingMarksPath(path) && RtAccess(path) == 0;
}

void ClearPendingMarks() {
  char path[DOS_PATH_SIZE];
  if (PendingMarksPath(path)) ForceDeleteFile(path);  // missing: no error
}

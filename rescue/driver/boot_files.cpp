// The four files Windows 95 starts from, in the root of C:. On a machine
// that also starts an older DOS, the Windows 95 versions may stand under
// alternative names (WINBOOT.SYS and *.W40) while the older DOS owns the
// usual names; DetectW40Set decides which set is Windows 95's. Missing
// files of that set are put back: IO.SYS and COMMAND.COM from the rescue
// diskette in A:, CONFIG.SYS and AUTOEXEC.BAT from the newest snapshot.
// Files that exist are neither compared nor changed.
#include "driver/boot_files.h"

#include <cstdio>
#include <cstring>

#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "engine/snapshots.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// Windows 95's IO.SYS and COMMAND.COM are at least this large; an older
// DOS's are smaller.
const int32_t kWin95IoSysSize = 223000;
const int32_t kWin95CommandSize = 90000;

// Rows 0 and 1 come from the snapshot store, rows 2 and 3 from the diskette.
const int16_t kFirstDisketteRow = 2;

const char* TargetOf(const BootFile& row) {
  return UseW40Set ? row.W40Path : row.BootPath;
}

// Size of an existing file; 0 when it does not exist.
int16_t FileSize(const char* path, int32_t* size) {
  RtStatInfo info;
  if (RtStat(path, &info) != 0) return 0;
  *size = info.size;
  return 1;
}


// Rows 2 and 3: the diskette's copy. 0 when the copy failed.
int16_t CopyFromDiskette(const BootFile& row, const char* target) {
  if (!LoadMessage(MSG_COPYING)) return 0;
  FormatStatus(MessageText, row.FloppyPath, target);
  ShowStatus(StatusText);
  BackupFile(target);
  return CopyReplacing(target, row.FloppyPath);
}

}  // namespace

// Windows 95 on the alternative names needs both WINBOOT.SYS and
// COMMAND.W40. Without WINBOOT.SYS the sizes of the usual files tell: only
// when both IO.SYS and COMMAND.COM are there and both are smaller than
// Windows 95's does an older DOS own the usual names. A missing IO.SYS or
// COMMAND.COM is no evidence of an older DOS, so the usual set is kept and
// the missing file is put back under its usual name: that is what a
// damaged Windows 95 start needs, and what the rescue diskette carries.
void DetectW40Set() {
  UseW40Set = 0;
  if (RtAccess("C:\\WINBOOT.SYS") == 0) {
    if (RtAccess("C:\\COMMAND.W40") == 0) UseW40Set = 1;
    return;
  }
  int32_t size = 0;
  if (!FileSize("C:\\IO.SYS", &size) || size >= kWin95IoSysSize) return;
  if (!FileSize("C:\\COMMAND.COM", &size) || size >= kWin95CommandSize) return;
  UseW40Set = 1;
}

int16_t FindMissingBootFiles() {
  DetectW40Set();
  int16_t anyMissing = 0;
  for (int16_t i = 0; i < BootFileCount; ++i) {
    EndOnAbort();  // between two rows
    BootFile& row = BootFileTable[i];
    row.Missing = RtAccess(TargetOf(row)) != 0 ? 1 : 0;
    if (row.Missing) anyMissing = 1;
  }
  return anyMissing;
}

namespace {

int16_t RepairMissingRows() {
  for (int16_t i = 0; i < BootFileCount; ++i) {
    EndOnAbort();  // between two rows
    BootFile& row = BootFileTable[i];
    if (row.Missing != 1) continue;
    const char* target = TargetOf(row);
    if (i < kFirstDisketteRow) {
      if (!LoadMessage(MSG_FROM_SNAPSHOT)) return 0;
      FormatStatus(MessageText, target);
      ShowStatus(StatusText);
      // A snapshot that does not yield the file leaves it missing; the
      // next row follows all the same.
      RestoreFromSnapshot(target, i);
    } else if (!CopyFromDiskette(row, target)) {
      return 0;  // the later rows stay unrepaired
    }
    SetAttributesRetried(target, row.Attributes);  // a failure is not reported
  }
  return 1;
}

}  // namespace

// Each missing row counts as repaired when its file is there afterwards,
// rows left out after a failed copy as not repaired.
int16_t RepairBootFiles() {
  int16_t result = RepairMissingRows();
  for (int16_t i = 0; i < BootFileCount; ++i)
    if (BootFileTable[i].Missing == 1)
      NoteRepair(RtAccess(TargetOf(BootFileTable[i])) == 0);
  return result;
}

// The payload of the row's item in the newest usable snapshot, written to
// target. Packed payloads go through TempDir\XYZ.DAT and are expanded beside
// the target. A file put back in place of a missing one is never left
// incomplete (a full disk, a power cut): the next run then finds it missing
// and repairs it, where a shortened file would pass as present. Only a mark of exactly 1 means packed: the payload copy sends
// every other mark's payload straight to the target, and expanding then
// would replace it with a stale work file.
int16_t RestoreFromSnapshot(const char* target, int16_t row) {
  if (row < 0 || row >= kFirstDisketteRow) return 0;

  char dataDir[DOS_PATH_SIZE];
  if (!BuildDataFolder(dataDir)) return 0;

  char snapshot[DOS_PATH_SIZE];
  memset(snapshot, 0, sizeof snapshot);
  if (!FindLatestSnapshot(snapshot)) return 0;

  // The key is the usual name without "C:\" and without its extension.
  char key[16];
  const char* name = BootFileTable[row].BootPath + 3;
  size_t keyLength = strcspn(name, ".");
  if (keyLength >= sizeof key) return 0;
  memcpy(key, name, keyLength);
  key[keyLength] = '\0';
  uint32_t item = 0;
  if (!FindTrackedItem(key, &item)) return 0;

  char payload[DOS_PATH_SIZE];
  if (!SnapshotItemPath(dataDir, snapshot, item, payload)) return 0;
  // Written beside the target and given its name once complete, so that
  // a failed or cut-off restore leaves the file missing, never shortened.
  return RestoreSnapshotPayload(payload, target);
}

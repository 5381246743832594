// The VMM32.VXD rebuild: a new VMM32.VXD from the chosen source, then every
// file of the kind-2 database (V32VXD.DAT) checked again, since the virtual
// drivers bound into VMM32.VXD have to match it. The kind-2 pass of the
// main flow is skipped afterwards. The kind-2 files and the index are held
// open for the whole check, as the verification pass holds its own.
#include <cstdint>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "base/name_rules.h"
#include "engine/fingerprint.h"
#include "engine/verify.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const int16_t kVmmKind = 2;

// A fetch from the source chosen in the source question; 0 is a failure.
int16_t Fetch(uint32_t expected, SystemFileRecord* record) {
  return RestoreSource == 1 ? RestoreFromDiskettes(expected, record)
                            : RestoreFromCd(expected, record);
}

// The checking format (loaded once for the rebuild, see RebuildVmm32) with
// a directory and a file name on the status line.
void ShowFileStatus(const char* format, const char* directory, const char* name) {
  FormatStatus(format, directory, name);
  ShowStatus(StatusText);
}

// One kind-2 file, entry `i` of `list`: its existence is tested in the
// kind-2 directory K (that of record 0), its fingerprint in its own
// directory. A record whose name or location makes no safe path is passed
// over; it is not a file that can be fetched; one whose own path cannot be
// made ends the check. A file that lives in K itself, as kind-2 files do,
// is opened once: the open is its existence test and gives its
// fingerprint, so its directory is searched once. The file is only read
// before the status line and the index's value, which changes nothing.
int16_t CheckKind2File(const IndexFile* index, int16_t list, int16_t i, const char* kind2Directory,
                       SystemFileRecord* record, const char* format) {
  char directory[DOS_PATH_SIZE];
  char path[DOS_PATH_SIZE];
  if (!IsPlainFileName(record->name) || !RecordDirectory(record, directory) ||
      !BuildPath(path, kind2Directory, record->name))
    return 1;
  int16_t inKind2Directory = SameTextIgnoringCase(directory, kind2Directory);
  int16_t exists = 0;
  uint32_t present = 0;
  if (inKind2Directory)
    present = FileFingerprint(path, &exists);
  else
    exists = RtAccess(path) == 0;
  if (!exists) {
    ShowFileStatus(format, kind2Directory, record->name);
    return Fetch(NO_FINGERPRINT, record) != 0;
  }

  if (!inKind2Directory && !BuildPath(path, directory, record->name)) return 0;
  ShowFileStatus(format, directory, record->name);
  uint32_t expected = 0;
  if (!ReadIndexFingerprint(index, list, kVmmKind, i, &expected)) return 0;
  if (expected == NO_FINGERPRINT) {
    if (ConfirmBox(MSG_BLANK, MSG_BLANK, MSG_KEEP_QUESTION, MSG_BLANK, MSG_BLANK, MSG_BLANK))
      return 1;  // yes keeps the file
    return Fetch(NO_FINGERPRINT, record) != 0;
  }
  // An unreadable file (0) differs from every recorded value but 0.
  if (!inKind2Directory) present = FileFingerprint(path);
  if (present == expected) return 1;
  return Fetch(expected, record) != 0;
}

// Every kind-2 file, the basic records and then the added ones.
int16_t CheckKind2Files(RecordFiles* files, const IndexFile* index, const char* format) {
  SystemFileRecord record;
  char kind2Directory[DOS_PATH_SIZE];
  if (!ReadListRecord(files, kVmmKind, 0, 0, &record) ||
      !RecordDirectory(&record, kind2Directory))
    return 0;
  for (int16_t i = 0; i < BasicRecordCount[kVmmKind]; ++i) {
    EndOnAbort();
    if (!ReadListRecord(files, kVmmKind, 0, i, &record)) return 0;
    if (!CheckKind2File(index, 0, i, kind2Directory, &record, format)) return 0;
  }
  int32_t start = 0;
  int16_t added = 0;
  if (index->handle < 0 || !IndexListPosition(index->counts, kVmmKind, 1, &start, &added))
    return 0;
  for (int16_t i = 0; i < added; ++i) {
    EndOnAbort();
    if (!ReadListRecord(files, kVmmKind, 1, i, &record)) return 0;
    if (!CheckKind2File(index, 1, i, kind2Directory, &record, format)) return 0;
  }
  return 1;
}

}  // namespace

// The added kind-2 records are walked after the basic ones, for as many as
// the index's added list of kind 2 holds: that list is where their
// fingerprints stand, and the writer keeps it as long as the inline file's
// adding records. (The undo alone fills InlineRecordCount, so it cannot
// bound a repair run's walk; with the separate kind-2 pass skipped after a
// rebuild, an adding record left out here would never be checked.)
int16_t RebuildVmm32(SystemFileRecord* vmmRecord) {
  if (!AskRestoreSource()) return 0;
  char directory[DOS_PATH_SIZE];
  if (!RecordDirectory(vmmRecord, directory)) directory[0] = '\0';
  // The status format is read from the catalogue once and kept here: a
  // fetch overwrites MessageText, and reading the catalogue anew for every
  // kind-2 file would cost more than checking the file.
  char format[LINE_SIZE];
  if (!LoadMessage(MSG_CHECKING_IN_DIRECTORY)) return 0;
  memcpy(format, MessageText, sizeof format);
  ShowFileStatus(format, directory, vmmRecord->name);
  Vmm32Rebuilt = 1;
  if (!Fetch(NO_FINGERPRINT, vmmRecord)) return 0;

  RecordFiles files;
  StartRecordFiles(&files);
  // An index that cannot be read fails the first fingerprint, as it would
  // reopened for each.
  IndexFile index;
  OpenIndexFile(&index);
  int16_t result = CheckKind2Files(&files, &index, format);
  CloseRecordFiles(&files);
  CloseIndexFile(&index);
  return result;
}

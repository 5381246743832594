// The verify-and-restore pass over one database kind: the fingerprint index
// is walked entry by entry, each entry's file is found through its record
// and judged good, missing or damaged, and a file that needs repair goes to
// the restore (or, for VMM32.VXD, to the rebuild).
#include "engine/verify.h"

#include <cstring>

#include "base/pending_marks.h"
#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "base/name_rules.h"
#include "engine/fingerprint.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {


// The pass keeps one handle on the index for the whole walk. A restore in
// the middle opens and closes files of its own (the rebuild even reads the
// index through another handle), so the position is taken just before it
// and set again afterwards.
int32_t IndexPosition(int16_t index) {
  int32_t position = 0;
  DosSeek(index, 0, SEEK_FROM_CURRENT, &position);
  return position;
}

void ReturnTo(int16_t index, int32_t position) {
  int32_t ignored = 0;
  DosSeek(index, position, SEEK_FROM_START, &ignored);
}

// The decision for one entry whose target exists as a path: a missing
// kind-1 file is restored, a file with nothing recorded and nothing there or
// with a matching (or uncomputable) fingerprint is left alone, and a file
// that differs is replaced. 1: go on with the next entry; 0: the walk ends
// with 0 (a missing text, or the source question could not be shown).
int16_t DecideEntry(int16_t index, const FingerprintEntry* entry,
                    SystemFileRecord* record, const char* target) {
  uint32_t expected = entry->fingerprint;
  // The file's own open is its existence test: a file that is there costs
  // one search of its directory, and only one that is not is looked for
  // again by name. The decisions below come out as they would with the
  // test made first.
  int16_t exists = 0;
  uint32_t present = FileFingerprint(target, &exists);

  // A missing kind-1 file is restored from any copy of its name.
  if (expected != NO_FINGERPRINT && !exists && entry->kind == 1) {
    if (!ShowStatusMessage(MSG_FILE_MISSING)) return 0;
    int32_t position = IndexPosition(index);
    RestartNeeded = 1;
    RestoreEntry(NO_FINGERPRINT, record);
    if (SourceQuestionFailed == -1) return 0;
    ReturnTo(index, position);
    return 1;
  }
  // Nothing recorded, nothing there.
  if (expected == NO_FINGERPRINT && !exists) return 1;
  // A fingerprint that cannot be computed (also a missing file of kind 2
  // or 3) or that matches leaves the file alone.
  if (present == 0 || present == expected) return 1;

  // The file differs.
  int32_t position = IndexPosition(index);
  if (expected == NO_FINGERPRINT) {
    // It exists but nothing is recorded: the user decides. A failed source
    // question here does not end the walk; the next restore asks again.
    if (ConfirmBox(MSG_BLANK, MSG_BLANK, MSG_CANNOT_CHECK, MSG_BLANK, MSG_BLANK,
                   MSG_ANSWER_LABEL)) {
      if (!ShowStatusMessage(MSG_FILE_REPLACED)) return 0;
      NoteRepairStarting();
      RestoreFile(NO_FINGERPRINT, record);
    }
    ReturnTo(index, position);
    return 1;
  }
  if (!ShowStatusMessage(MSG_FILE_REPLACED)) return 0;
  RestartNeeded = 1;
  RestoreEntry(expected, record);
  if (SourceQuestionFailed == -1) return 0;
  ReturnTo(index, position);
  return 1;
}

// Index entries per read (platform/tuning.h).
const uint16_t kIndexWindow = TUNE_INDEX_WINDOW;

// One walk over a list: the index handle with a window of its entries, the
// database files of the entries' kind (RecordFiles: a restore in the middle
// reads them through handles of its own) and the status format (the
// checking-file format), which is loaded once for the walk and kept here: a
// restore in the middle overwrites MessageText, and reading the catalogue
// anew for every entry would cost more than the entry itself.
struct Walk {
  int16_t index;
  RecordFiles files;
  uint8_t entries[kIndexWindow * FINGERPRINT_ENTRY_SIZE];
  uint16_t entriesRead;   // entries in the window
  uint16_t entryNext;     // the next of them
  char statusFormat[DOS_PATH_SIZE];
};

void CloseWalk(Walk* walk) {
  CloseRecordFiles(&walk->files);
  DosClose(walk->index);
}

// The next index entry of the walk; left entries are the walk's still to
// come, so a window never reads past the list.
int16_t NextIndexEntry(Walk* walk, int16_t left, FingerprintEntry* entry) {
  if (walk->entryNext == walk->entriesRead) {
    uint16_t wanted = left < kIndexWindow ? uint16_t(left) : kIndexWindow;
    uint16_t done = 0;
    if (DosRead(walk->index, walk->entries, uint16_t(wanted * FINGERPRINT_ENTRY_SIZE),
                &done) != DOSERR_OK)
      return 0;
    walk->entriesRead = uint16_t(done / FINGERPRINT_ENTRY_SIZE);
    walk->entryNext = 0;
    if (walk->entriesRead == 0) return 0;
  }
  DecodeFingerprintEntry(walk->entries + walk->entryNext * FINGERPRINT_ENTRY_SIZE, entry);
  ++walk->entryNext;
  return 1;
}

// The next entry of the walk: its record, its target, the status line and
// the decision. 1: go on; 0: the walk ends with 0. A record that cannot be
// read is skipped silently; so is one whose name or location cannot make a
// safe path (a name with a directory, wildcard or redirection in it, a
// location code outside 0-6).
int16_t WalkEntry(Walk* walk, int16_t added, int16_t i, int16_t count) {
  FingerprintEntry entry;
  if (!NextIndexEntry(walk, int16_t(count - i), &entry)) return 0;

  SystemFileRecord record;
  char directory[DOS_PATH_SIZE];
  char target[DOS_PATH_SIZE];
  if (!ReadListRecord(&walk->files, entry.kind, added, i, &record) ||
      !IsPlainFileName(record.name) || !RecordDirectory(&record, directory) ||
      !BuildPath(target, directory, record.name))
    return 1;

  FormatStatus(walk->statusFormat, target);
  ShowStatus(StatusText);
  return DecideEntry(walk->index, &entry, &record, target);
}

// One list of count entries from offset start. The index is opened
// read-only: the pass writes nothing, and a write-protected rescue diskette
// holding the index must not stop it.
int16_t WalkList(int32_t start, int16_t count, int16_t added) {
  Walk walk;
  StartRecordFiles(&walk.files);
  walk.entriesRead = 0;
  walk.entryNext = 0;
  if (DosOpen(EDiskChkPath, OPEN_READ, &walk.index) != DOSERR_OK) return 0;
  if (count <= 0) {
    CloseWalk(&walk);
    return 1;
  }
  int32_t position = 0;
  if (DosSeek(walk.index, start, SEEK_FROM_START, &position) != DOSERR_OK ||
      !LoadMessage(MSG_CHECKING_FILE)) {
    CloseWalk(&walk);
    return 0;
  }
  memcpy(walk.statusFormat, MessageText, sizeof walk.statusFormat);

  for (int16_t i = 0; i < count; ++i) {
    if (CheckForAbort() == 1) {
      CloseWalk(&walk);
      DosExit(0);
    }
    if (!WalkEntry(&walk, added, i, count)) {
      CloseWalk(&walk);
      return 0;
    }
  }
  CloseWalk(&walk);
  return 1;
}

}  // namespace

int16_t VerifyDatabase(int16_t kind) {
  int16_t counts[6];
  int32_t start = 0;
  int16_t basicCount = 0;
  int32_t addedStart = 0;
  int16_t addedCount = 0;
  if (!ReadIndexCounts(counts) ||
      !IndexListPosition(counts, kind, 0, &start, &basicCount) ||
      !IndexListPosition(counts, kind, 1, &addedStart, &addedCount))
    return 0;
  int16_t result = VerifyBasicList(start, basicCount);
  if (result != 1) return result;
  return VerifyAddedList(start, basicCount, addedCount);
}

int16_t VerifyBasicList(int32_t start, int16_t count) {
  return WalkList(start, count, 0);
}

int16_t VerifyAddedList(int32_t start, int16_t basicCount, int16_t addedCount) {
  return WalkList(start + int32_t(FINGERPRINT_ENTRY_SIZE) * basicCount,
                  addedCount, 1);
}

void RestoreEntry(uint32_t expected, SystemFileRecord* record) {
  NoteRepairStarting();
  if (SameTextIgnoringCase(record->name, "VMM32.VXD"))
    RebuildVmm32(record);  // takes any copy; expected plays no part
  else
    RestoreFile(expected, record);
}

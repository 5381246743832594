// The restore of one system file: fetch a candidate copy into the work
// folder (from the setup CD's or the diskettes' cabinets, else from a good
// copy on the hard disks), check it against the expected fingerprint, let
// the user decide when it does not match, then put it in place behind a
// backup of the present file.
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/progress.h"
#include "engine/cabinets.h"
#include "base/critical_error.h"
#include "base/name_rules.h"
#include "base/tree_walk.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "engine/fingerprint.h"
#include "engine/verify.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// The message ids of the two candidate boxes of one source.
struct CandidateBoxes {
  int16_t first;   // line 2: which medium
  int16_t retry;   // line 4 of "does not match, try again?"
};
const CandidateBoxes kCdBoxes = {MSG_COPY_FROM_CD, MSG_CD_RETRY};
const CandidateBoxes kDisketteBoxes = {MSG_COPY_FROM_DISKETTES,
                                       MSG_DISKETTE_RETRY};

// What one fetch from the chosen medium's cabinets gave.
enum { FETCH_FAILED = 0, FETCH_DONE = 1, FETCH_NO_CABINET = 2 };

// The file is not on the medium's cabinets: the CD itself is searched (a
// file kept there outside the cabinets), the hard disks are not.
int16_t SearchSetupCd(uint32_t expected, SystemFileRecord* record) {
  if (SetupDrive == 0) return 0;
  char pattern[] = "A:\\*.*";
  pattern[0] = SetupDrive;
  return SearchTree(pattern, expected, record, TempDir);
}

// Two paths name the same file: their truenames match (a substituted drive
// and the drive it stands for are one disk), else their texts do.
int16_t SameFile(const char* a, const char* b) {
  char first[DOS_PATH_SIZE];
  char second[DOS_PATH_SIZE];
  if (!CanonicalPath(a, first) || !CanonicalPath(b, second))
    return SameTextIgnoringCase(a, b);
  return SameTextIgnoringCase(first, second);
}

// The file being restored is no copy of itself: with no fingerprint to
// test (a missing file, VMM32.VXD, a file without a recorded value) the
// search would otherwise take the damaged file from its own directory and
// report the restore done.
int16_t IsTheTarget(const char* path, const SystemFileRecord* record) {
  char directory[DOS_PATH_SIZE];
  char target[DOS_PATH_SIZE];
  if (!RecordDirectory(record, directory) ||
      !BuildPath(target, directory, record->name))
    return 0;
  return SameFile(path, target);
}

// A drive is searched only when its root can be read without a critical
// error: an empty CD-ROM drive or an open diskette door would otherwise
// bring up DOS's own abort-retry-fail prompt over the screen.
int16_t DriveIsReadable(const char* pattern) {
  InstallCriticalErrorGuard();
  ClearCriticalError();
  DosFindData probe;
  DosFindFirst(pattern, ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &probe);
  int16_t failed = CriticalErrorOccurred();
  RemoveCriticalErrorGuard();
  return !failed;
}

// Fetches a candidate into TempDir from the chosen medium, CD or diskettes:
// 1 when one came.
int16_t FetchCandidate(uint32_t expected, SystemFileRecord* record,
                       int16_t fromDiskettes) {
  int16_t r = fromDiskettes ? RestoreFromDiskCabs(*record, TempDir)
                            : RestoreFromSetupCabs(*record, TempDir);
  if (r == FETCH_FAILED) return SearchHardDisks(expected, record, TempDir);
  if (r == FETCH_NO_CABINET && !fromDiskettes)
    return SearchSetupCd(expected, record);
  return 1;
}

// Puts the accepted candidate in place: the present file goes to the
// backup folder, the candidate into the file's directory, and the file gets
// the record's attributes. Nothing is replaced unless the candidate is
// there and the backup was made: the move deletes the present file first.
int16_t PutInPlace(const SystemFileRecord* record, const char* directory,
                   const char* candidate) {
  char target[DOS_PATH_SIZE];
  if (!BuildPath(target, directory, record->name)) return 0;
  if (RtAccess(candidate) != 0) return 0;
  if (!BackupFile(target)) {
    NoteRepair(0);
    return 0;
  }
  // The record's attributes come with the move's step, so that a run cut
  // off before them has the next run give them.
  int16_t moved = MoveFileWithAttributes(candidate, directory, record->attributes) == 0 &&
                  RtAccess(target) == 0;
  NoteRepair(moved);
  DosSetAttributes(target, record->attributes);  // even when the move failed
  return 1;
}

// The restore from either medium, with that medium's cabinets and boxes,
// once the candidate's name in the work folder is the run's.
int16_t RestoreClaimed(uint32_t expected, SystemFileRecord* record, int16_t fromDiskettes,
                       const char* directory, const char* candidate) {
  const CandidateBoxes& boxes = fromDiskettes ? kDisketteBoxes : kCdBoxes;
  for (;;) {
    if (!FetchCandidate(expected, record, fromDiskettes)) {
      NoteRepair(0);  // no copy could be had, or none written
      return 0;
    }
    uint32_t present = FileFingerprint(candidate);
    // A candidate that cannot be fingerprinted while one is expected:
    // nothing changes.
    if (present == 0 && expected != NO_FINGERPRINT) return 1;
    if (expected == NO_FINGERPRINT || present == expected) break;
    if (ConfirmBox(MSG_BLANK, boxes.first, MSG_COPY_DIFFERS, boxes.retry,
                   MSG_BLANK, MSG_BLANK))
      continue;
    if (ConfirmBox(MSG_BLANK, boxes.first, MSG_COPY_DIFFERS,
                   MSG_PUT_IN_PLACE_ANYWAY, MSG_BLANK, MSG_BLANK))
      break;
    return 1;  // declined both: the candidate stays in TempDir
  }
  return PutInPlace(record, directory, candidate);
}

// A file under the candidate's name in the work folder is not the run's:
// it is set aside while the restore fetches and moves its own, and comes
// back afterwards.
int16_t RestoreFromMedium(uint32_t expected, SystemFileRecord* record, int16_t fromDiskettes) {
  char directory[DOS_PATH_SIZE];
  char candidate[DOS_PATH_SIZE];
  if (!IsPlainFileName(record->name) || !RecordDirectory(record, directory) ||
      !BuildPath(candidate, TempDir, record->name))
    return 0;
  ClaimedName claim;
  if (!ClaimName(candidate, &claim)) {
    NoteRepair(0);
    return 0;
  }
  int16_t result = RestoreClaimed(expected, record, fromDiskettes, directory, candidate);
  ReleaseName(&claim);
  return result;
}

// One search for a copy of the record's file: what it looks for and where
// the match goes.
struct Search {
  uint32_t expected;
  SystemFileRecord* record;
  const char* destination;
};

// A file of the record's name is a match when no fingerprint is expected or
// its own is the expected one; a copy with another fingerprint is passed
// over. A copy that fails (a full disk) leaves no partial candidate behind,
// and the search goes on.
int16_t VisitEntry(const char* pattern, const DosFindData* entry,
                   void* context) {
  const Search* search = static_cast<const Search*>(context);
  EndOnAbort();
  if ((entry->attributes & (ATTR_DIRECTORY | ATTR_LABEL)) ||
      !SameTextIgnoringCase(entry->name, search->record->name))
    return 0;
  char path[DOS_PATH_SIZE];
  char copy[DOS_PATH_SIZE];
  if (!SiblingPath(pattern, entry->name, path) ||
      !BuildPath(copy, search->destination, search->record->name))
    return 0;
  // Neither the file being restored nor the destination copy itself (a
  // candidate left in the work folder by an earlier fetch): copying a file
  // onto itself deletes it before it is read.
  if (IsTheTarget(path, search->record) || SameFile(path, copy)) return 0;
  if (search->expected != NO_FINGERPRINT) {
    uint32_t present = FileFingerprint(path);
    if (present == 0 || present != search->expected) return 0;
  }
  if (CopyFile(copy, path)) return 1;
  ForceDeleteFile(copy);
  return 0;
}

// A drive is searched only when its root can be read without a critical
// error (DriveIsReadable).
int16_t VisitDrive(const char* rootPattern, void* context) {
  EndOnAbort();
  if (!DriveIsReadable(rootPattern)) return 0;
  const Search* search = static_cast<const Search*>(context);
  return SearchTree(rootPattern, search->expected, search->record,
                    search->destination);
}

}  // namespace

int16_t AskRestoreSource() {
  if (RestartNeeded != 1 || SourceAsked != 0) return 1;
  int16_t answer = AskBox(MSG_BLANK, MSG_SOURCE_QUESTION, MSG_BLANK,
                          MSG_SOURCE_KEYS, MSG_BLANK, MSG_SOURCE_LABEL, MSG_SOURCES);
  if (answer == -1) {
    SourceQuestionFailed = -1;  // asked again at the next restore
    return 0;
  }
  if (answer == 0) RestoreSource = 0;
  if (answer == 1) RestoreSource = 1;
  SourceAsked = 1;
  return 1;
}

void RestoreFile(uint32_t expected, SystemFileRecord* record) {
  if (AskRestoreSource() != 1) return;
  if (RestoreSource == 1)
    RestoreFromDiskettes(expected, record);
  else
    RestoreFromCd(expected, record);
}

int16_t RestoreFromCd(uint32_t expected, SystemFileRecord* record) {
  return RestoreFromMedium(expected, record, 0);
}

int16_t RestoreFromDiskettes(uint32_t expected, SystemFileRecord* record) {
  return RestoreFromMedium(expected, record, 1);
}

// The local hard disks, C: onward (WalkHardDisks).
int16_t SearchHardDisks(uint32_t expected, SystemFileRecord* record,
                        const char* destination) {
  Search search = {expected, record, destination};
  return WalkHardDisks(VisitDrive, &search);
}

// Depth first in the order DOS returns the entries (WalkTree).
int16_t SearchTree(const char* pattern, uint32_t expected,
                   SystemFileRecord* record, const char* destination) {
  if (!IsPlainFileName(record->name)) return 0;
  Search search = {expected, record, destination};
  return WalkTree(pattern, VisitEntry, &search);
}

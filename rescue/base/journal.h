// The run's journal: every change a run makes to the disks is written to
// C:\RESCUE.JNL and committed (DOS 68h) before it is made, the way a
// database keeps a rollback journal. The journal names the run (an identity
// of its own, the Windows directory, the installation's EDISKCHK.DAT as it
// stands) and, for every step, the file it replaces, the names of the kept
// and the new copy it uses and the size and date of each as it was. The
// next run reads it before anything else (RecoverJournal) and finishes or
// undoes exactly the steps it lists; no other file is looked at, and
// without a journal nothing is. The format is described in
// docs/internals.md ("The journal").
#pragma once
#include <cstdint>

#include "platform/pc.h"

// The longest record: four paths and a few numbers.
enum : int16_t { JOURNAL_LINE_SIZE = 900 };

// A file as a directory search shows it.
struct FileState {
  uint8_t exists;
  uint8_t attributes;
  uint16_t date;
  uint16_t time;
  int32_t size;
};
// 1 with the state of an existing file; 0 (exists 0) when there is none.
int16_t ReadFileState(const char* path, FileState* state);

// ------------------------------------------------------------ names
// A name the program must use as it is (TMP.$$$ of a profile rewrite, the
// work file XYZ.DAT, CONFIG.TMP, MSDOS.TMP, a candidate in C:\TMP): a file
// already there is not the run's, so it is set aside under a journal name,
// the user is told, and it gets its name back when the run is done with it.
struct ClaimedName {
  const char* path;    // the caller's, kept until ReleaseName
  char aside[13];      // the journal name it was moved to, in its folder
  int16_t number;      // its journal record
  uint8_t held;        // 1 when a file was set aside
  uint8_t attributes;  // its own, given back with its name
  uint8_t active;      // 1 between ClaimName and ReleaseName
};
// Told of every file set aside this way (the driver shows it).
extern void (*TellFileSetAside)(const char* path, const char* aside);
// 1 when the name is the run's to write: free, or its file set aside.
int16_t ClaimName(const char* path, ClaimedName* claim);
// Whatever the run left under the name goes; the user's file comes back.
void ReleaseName(ClaimedName* claim);

// ------------------------------------------------------------ steps
// One file replaced: target is set aside under kept, the new file written
// at work takes its name, kept is deleted.
struct ReplaceStep {
  int16_t number;
  uint8_t open;
  char target[DOS_PATH_SIZE];
  char work[DOS_PATH_SIZE];  // where the caller writes the new content
  char kept[13];             // journal name of the old file, target's folder
  char fresh[13];            // journal name of the new file, target's folder
  uint8_t ownsWork;          // the work file is the step's to delete
  FileState before;
};

// Brings the finished work file to the target's name once the target is
// set aside (a rename when null). 1 when the file stands under its name.
typedef int16_t (*StepMover)(const ReplaceStep* step);
const int16_t KEEP_ATTRIBUTES = -1;

// Journals the step. work null: the new file is written under a journal
// name beside the target (step->work); otherwise at that path, which the
// caller has claimed (ownsWork 1) or which holds a file the step brings in
// as it is (ownsWork 0: a saved copy, a fetched candidate; never deleted).
// source: the file whose bytes a backup copies (null for other steps). 0
// when the journal could not be written: nothing may then be changed.
int16_t BeginReplace(ReplaceStep* step, const char* target, const char* work, const char* source,
                     uint8_t ownsWork = 1);
// The work file is complete: it takes the target's name. 1 when it did;
// 0 when not, and then the target stands as it was and the work file is
// gone. Inside the marks group (BeginMarks) the target keeps its name until
// CommitMarks.
int16_t FinishReplace(ReplaceStep* step, int16_t attributes, StepMover mover);
// The work file did not come out whole: it goes, the target stays.
void AbandonReplace(ReplaceStep* step);

// 1 when this backup slot already holds the bytes source had before an
// earlier, cut-off run changed it: the run keeps that copy.
int16_t BackupKept(const char* slot, const char* source);

// ------------------------------------------------------------ marks
// The marks for the next Windows start (the Run entry, EDiskUsed and the
// WNBOOTNG.STS marker) are made all or none: the new WIN.INI and
// MEDICBOX.INI are written in full under journal names first, then one
// committed record makes them due, then they take their names.
void BeginMarks();
// The marker is deleted (make 0) or created (make 1) with the marks.
void MarkerWithMarks(const char* path, int16_t make);
// 1 when every mark stands. 0 when one could not be prepared (none is
// made) or made (the journal stays, and the next run completes them).
int16_t CommitMarks(int16_t prepared);

// The run repairs something: the next run must write the marks even when
// it finds nothing left to repair.
void JournalNoteRestart();
// The run is over and its marks stand: the journal goes.
void EndJournal();

// ------------------------------------------------------------ recovery
enum RecoveryOutcome : uint8_t {
  RECOVERY_NONE = 0,      // no journal
  RECOVERY_DONE = 1,      // a cut-off run's steps were finished or undone
  RECOVERY_FINISHED = 2,  // ... and its marks made: that run is complete
  RECOVERY_FOREIGN = 3,   // a journal of another run or machine, kept aside
};
// Reads C:\RESCUE.JNL and settles it; sets Recovery* in state.h.
void RecoverJournal();

// The entry point: the program drive and the undo switch from the command
// line, the start-up sequence, then one of the scenarios chosen by the
// EDiskUsed setting. Every path ends with exit code 0.
//
// Lifecycle of the two state markers across runs (EDiskUsed in MEDICBOX.INI
// and WNBOOTNG.STS in the Windows directory):
//   repair, something repaired       -> EDiskUsed=1, marker deleted, Run entry
//   repair, nothing repaired         -> unchanged, the nothing-repaired notice
//   repair, no file could be written -> unchanged, the not-repaired notice
//   (some files not written: the notice, then as when something was repaired)
//   registry (1), answered no        -> unchanged
//   registry (1), restore succeeded  -> EDiskUsed=2, marker deleted, Run entry
//   registry (1), restore failed     -> unchanged, the registry-failed notice
//   marker (2), answered no          -> unchanged
//   marker (2), answered yes         -> EDiskUsed=0, marker created, Run entry
// The undo scenario ends inside the start-up sequence and changes neither.
#include "driver/main_flow.h"

#include <cstdio>

#include "base/journal.h"
#include "base/pending_marks.h"
#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "driver/boot_section.h"
#include "base/name_rules.h"
#include "driver/boot_files.h"
#include "driver/msdos_sys.h"
#include "driver/pre_repair.h"
#include "driver/settings.h"
#include "engine/snapshots.h"
#include "engine/verify.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// The first character of the program's path, a-z folded to A-Z.
char DriveOfProgram(int16_t argc, char** argv) {
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) return ProgramDrive;
  return FoldCase(argv[0][0]);
}

// Only the first argument is looked at: "/" followed by UNDO in any case.
// The word alone, another leading character or anything after the word is
// not the switch.
uint8_t UndoSwitchGiven(int16_t argc, char** argv) {
  if (argc <= 1 || argv[1] == nullptr || argv[1][0] != '/') return 0;
  return SameTextIgnoringCase(argv[1] + 1, "UNDO") ? 1 : 0;
}

// A notice of three lines between blank ones, closed with OK.
void ShowNotice(int16_t line2, int16_t line3, int16_t line4) {
  AskBox(MSG_BLANK, line2, line3, line4, MSG_BLANK, MSG_NOTICE_LABEL, MSG_OK);
}

// The marks for the next Windows start, all or none (the journal's marks):
// the new WIN.INI with the Run entry and the new MEDICBOX.INI with EDiskUsed
// are written whole under names of their own, the marker's change is
// noted, and only then do they all take effect. A mark that cannot be
// written leaves every one as it was, and the user is told; the journal
// then stays, so that the next run writes them. makeMarker: the marker
// scenario's WNBOOTNG.STS is made with them.
void RecordForNextStart(int16_t ediskUsed, int16_t makeMarker) {
  BeginMarks();
  if (makeMarker) CreateWnBootNgMarker();
  int16_t prepared = AddRunEntry();
  if (!WriteEDiskUsed(ediskUsed)) prepared = 0;
  if (CommitMarks(prepared)) {
    EndJournal();
    return;
  }
  ShowNotice(MSG_BLANK, MSG_MARKS_FAILED, MSG_BLANK);
}

// How many files the repairs could not write, on the status line under a
// notice that says not every file was repaired.
void ShowRepairFailures() {
  if (!LoadMessage(MSG_NOT_REPAIRED_COUNT)) return;
  char count[8];
  snprintf(count, sizeof count, "%d", FilesNotRepaired);
  FormatStatus(MessageText, count);
  ShowStatus(StatusText);
  ShowNotice(MSG_BLANK, MSG_NOT_ALL_REPAIRED, MSG_BLANK);
}

// The next step of the progress screen becomes the current one.
void NextStep() {
  ++StepsDone;
  ++CurrentStep;
  MarkProgress(CurrentStep, StepsDone);
}

// The disk checker gets the whole screen, and the
// progress screen comes back afterwards when it could be saved.
void RunScandiskOnSavedScreen() {
  uint8_t* saved = SaveBox(0, 0, LAST_ROW, LAST_COLUMN);
  RunScandisk();
  if (saved != nullptr) {
    RestoreBox(saved);
    FarFree(saved);
  }
  HideCursor();
}

// The verification passes. 0 when the restore source could not
// be asked: the run has then ended through the exit screen without banner.
int16_t RunVerificationPasses() {
  for (int16_t kind = 1; kind <= 3; ++kind) {
    // A VMM32.VXD rebuild during the kind-1 pass has already checked every
    // file of kind 2.
    if (kind == 2 && Vmm32Rebuilt != 0) continue;
    if (VerifyDatabase(kind) == 0 && SourceQuestionFailed == -1) {
      ShowExitScreen(0);
      return 0;
    }
  }
  return 1;
}

// A file of the user's under a name the program must use is kept under a
// journal name beside it while the program needs the name, and the user is
// told which.
void TellSetAside(const char* path, const char*) {
  if (!LoadMessage(MSG_USER_FILE_KEPT)) return;
  FormatStatus(MessageText, path);
  ShowStatus(StatusText);
}

}  // namespace

// What the start found of a run that was cut off, once the screen is up.
// Its marks made, that run is complete and this one ends, as the cut run
// would have; only the undo goes on with what it was asked to do.
void ShowRecovery() {
  char count[8];
  snprintf(count, sizeof count, "%d", RecoveredSteps);
  if (RecoveryResult == RECOVERY_FOREIGN) {
    if (LoadMessage(MSG_FOREIGN_NAME)) {
      FormatStatus(MessageText, RecoveryAsideName);
      ShowStatus(StatusText);
    }
    ShowNotice(MSG_BLANK, MSG_FOREIGN_JOURNAL, MSG_FOREIGN_KEPT);
    return;
  }
  if (RecoveryResult == RECOVERY_NONE) return;
  if (RecoveredSteps > 0 && LoadMessage(MSG_RECOVERED_COUNT)) {
    FormatStatus(MessageText, count);
    ShowStatus(StatusText);
  }
  if (RecoveryFailures > 0) {
    // The journal stays: nothing more is changed until it can be settled.
    ShowNotice(MSG_BLANK, MSG_RECOVERY_FAILED, MSG_BLANK);
    ShowExitScreen(1);
    DosExit(0);
  }
  if (RecoveryResult != RECOVERY_FINISHED) return;
  ShowNotice(MSG_RECOVERED_1, MSG_RECOVERED_2, MSG_BLANK);
  if (UndoMode) return;
  RestartNeeded = 1;
  ShowExitScreen(1);
  DosExit(0);
}

void RefuseUnderWindows() {
  uint8_t al = MuxWindowsCheck();
  if (al < 1 || al > 127) return;  // 0 and 80h and above: not running
  if (LoadMessage(MSG_UNDER_WINDOWS)) {
    RtPutStdout(MessageText);
    RtPutStdout("\n");
  }
  DosExit(0);
}

int16_t RescueMain(int16_t argc, char** argv) {
  ResetRescueState();
  ProgramDrive = DriveOfProgram(argc, argv);
  UndoMode = 0;
  if (UndoSwitchGiven(argc, argv)) UndoMode = 1;

  // A run cut off before it ended left its journal: settled before the
  // Windows directory is looked for, since a rewrite of WIN.INI may have
  // been cut off with the file under its kept name.
  RecoverJournal();
  TellFileSetAside = TellSetAside;
  if (!InitRescue()) return 0;

  int16_t used = 0;
  if (ReadEDiskUsed(&used) == 1 && used == 1)
    RunRegistryScenario();
  else if (used == 2)
    RunMarkerScenario();
  else
    RunRepairScenario();
  return 0;
}

void RunRegistryScenario() {
  if (ConfirmBox(MSG_ALREADY_WORKED, MSG_BLANK, MSG_REGISTRY_QUESTION_2,
                 MSG_BLANK, MSG_REGISTRY_QUESTION_3, MSG_ANSWER_LABEL) == 1) {
    if (!ShowStatusMessage(MSG_RESTORING_REGISTRY)) return;
    if (RestoreRegistry() == 1) {
      RestartNeeded = 1;
      RecordForNextStart(2, 0);
    } else {
      ShowNotice(MSG_BLANK, MSG_REGISTRY_FAILED, MSG_BLANK);
    }
  }
  EndJournal();
  ShowExitScreen(1);
}

void RunMarkerScenario() {
  if (ConfirmBox(MSG_ALREADY_WORKED, MSG_MARKER_QUESTION_2, MSG_MARKER_QUESTION_3,
                 MSG_MARKER_QUESTION_4, MSG_BLANK, MSG_ANSWER_LABEL) == 1) {
    RestartNeeded = 1;
    RecordForNextStart(0, 1);
  }
  EndJournal();
  ShowExitScreen(1);
}

void RunRepairScenario() {
  // The disk checker, on progress step 0.
  FillBox(24, 0, 0, 79, COLOR_GREY, COLOR_BLUE);
  if (!LoadMessage(MSG_DISK_CHECK_STATUS)) return;
  CurrentStep = 0;
  StepsDone = 0;
  PutCell(10, 17, CHAR_DIAMOND, COLOR_GREY, COLOR_BLUE);
  ShowStatus(MessageText);
  RunScandiskOnSavedScreen();

  // The virus scanner, on step 1.
  if (!LoadMessage(MSG_VIRUS_CHECK_STATUS)) return;
  NextStep();
  ShowStatus(MessageText);
  RunVirusScan();
  HideCursor();

  // The boot files, on step 2.
  if (!LoadMessage(MSG_BOOT_FILES_STATUS)) return;
  NextStep();
  ShowStatus(MessageText);
  if (FindMissingBootFiles() == 1) {
    if (!ShowStatusMessage(MSG_BOOT_MISSING)) return;
    if (!ShowStatusMessage(MSG_PUTTING_BACK)) return;
    // Set before the repair: a repair that stops half-way has still
    // changed the disk.
    NoteRepairStarting();
    RepairBootFiles();
  } else {
    if (!ShowStatusMessage(MSG_BOOT_PRESENT)) return;
  }

  // MSDOS.SYS. Copying or rebuilding it alone asks for no restart.
  if (!ShowStatusMessage(MSG_MSDOS_STATUS)) return;
  RepairMsdosSys();

  // The system files and the [boot] drivers, only with a CD-ROM drive.
  if (CdromFound == 1) {
    if (!RunVerificationPasses()) return;
    CheckBootSection();  // marks step 3 itself
  }

  // Files that could not be written are never passed over in silence, and
  // a repair that wrote none of them claims no change: no restart, nothing
  // recorded for Windows.
  if (FilesNotRepaired > 0) {
    if (FilesRepaired == 0) RestartNeeded = 0;
    ShowRepairFailures();
  }
  // An earlier run repaired files and was cut off before its marks: this
  // run writes them, whatever it finds left to repair.
  if (RestartCarried) RestartNeeded = 1;

  // The bookkeeping for the next Windows start.
  if (RestartNeeded == 1) {
    RecordForNextStart(1, 0);
  } else {
    EndJournal();  // no repair of this run wrote a file
    if (FilesNotRepaired == 0)
      ShowNotice(MSG_FINISHED, MSG_BLANK, MSG_NOTHING_REPAIRED);
  }
  ShowExitScreen(1);
}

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

// The marks for the next Windows start: the Run entry first, then EDiskUsed,
// which chooses the next run's scenario. A run cut off between the two then
// leaves EDiskUsed as it was, and the next run does this run's work again,
// rather than take the restore of the registry (EDiskUsed=1) or the marker
// question (2) for done. The record of pending marks stands from before the
// Run entry until EDiskUsed does, so that the next run knows the Run entry
// may already be written and does not add it a second time.
void RecordForNextStart(int16_t ediskUsed) {
  NotePendingMarks();
  AddRunEntry();
  WriteEDiskUsed(ediskUsed);
  ClearPendingMarks();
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

}  // namespace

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

  if (!InitRescue()) return 0;
  MarksPendingAtStart = MarksPending();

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
  // EDiskUsed=1 stands: a record of pending marks is one a cut left after
  // the repair had written them.
  ClearPendingMarks();
  if (ConfirmBox(MSG_ALREADY_WORKED, MSG_BLANK, MSG_REGISTRY_QUESTION_2,
                 MSG_BLANK, MSG_REGISTRY_QUESTION_3, MSG_ANSWER_LABEL) == 1) {
    if (!ShowStatusMessage(MSG_RESTORING_REGISTRY)) return;
    if (RestoreRegistry() == 1) {
      RestartNeeded = 1;
      RecordForNextStart(2);
    } else {
      ShowNotice(MSG_BLANK, MSG_REGISTRY_FAILED, MSG_BLANK);
    }
  }
  ShowExitScreen(1);
}

void RunMarkerScenario() {
  ClearPendingMarks();  // as in the registry scenario
  if (ConfirmBox(MSG_ALREADY_WORKED, MSG_MARKER_QUESTION_2,
                 MSG_MARKER_QUESTION_3, MSG_MARKER_QUESTION_4, MSG_BLANK,
                 MSG_ANSWER_LABEL) == 1) {
    CreateWnBootNgMarker();
    RestartNeeded = 1;
    RecordForNextStart(0);
  }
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
  if (MarksPendingAtStart) RestartNeeded = 1;

  // The bookkeeping for the next Windows start.
  if (RestartNeeded == 1) {
    RecordForNextStart(1);
  } else {
    ClearPendingMarks();  // no repair of this run wrote a file
    if (FilesNotRepaired == 0)
      ShowNotice(MSG_FINISHED, MSG_BLANK, MSG_NOTHING_REPAIRED);
  }
  ShowExitScreen(1);
}

// The state `rescue` shares between its parts: every global of the program,
// with the part that sets it and the parts that read it. Nothing else in the
// program lives beyond one call, but the file-local state of the
// critical-error guard (base/critical_error.cpp).
//
// ResetRescueState gives every item the value it has when the program is
// loaded. RescueMain calls it first; every test fixture calls it before it
// sets what the start-up sequence would have set on its machine, so a test
// never sees what an earlier test left behind.
#pragma once
#include <cstdint>

#include "base/line_reader.h"
#include "platform/pc.h"

// ------------------------------------------------------------ start-up
// Set by RescueMain (command line) and InitRescue (driver/settings.cpp).

extern char ProgramDrive;  // set: RescueMain; read: settings, pre_repair, msdos_sys
extern uint8_t UndoMode;   // set: RescueMain; read: InitRescue, progress screen
extern char WindowsDir[DOS_PATH_SIZE];  // set: FindWindowsDir; read: settings, msdos_sys, databases, registry restore
extern int16_t WindowsDirFound;         // set: FindWindowsDir; read: FindWindowsDir (searched once)
extern char ProductDir[DOS_PATH_SIZE];  // set: InitRescue (MedicBoxDir); read: SCANDISK and scanner command lines
extern char EDiskDir[DOS_PATH_SIZE];    // set: InitRescue; read: messages, databases, backups, msdos_sys, undo, snapshots
extern char TempDir[DOS_PATH_SIZE];     // set: InitRescue ("C:\TMP"); read: boot files, payloads, restore, cabinets
extern char SystemIniPath[DOS_PATH_SIZE];  // set: InitRescue; read: CheckBootSection (driver/boot_section)
extern char EDiskChkPath[DOS_PATH_SIZE];   // set: InitRescue; read: databases (index), verify pass
extern uint8_t CdromFound;                 // set: InitRescue; read: RunRepairScenario
extern char SetupDrive;  // set: InitRescue (first CD-ROM drive, 0 if none); read: cabinets, restore
// Record counts of the basic and inline databases, by kind 1-3 ([0] unused).
extern int16_t BasicRecordCount[4];   // set: InitRescue; read: [boot] check, vmm32, undo
extern int16_t InlineRecordCount[4];  // set: undo; read: undo

// ------------------------------------------------------------ boot files
// One row of the boot-file table (driver/boot_files.cpp).
struct BootFile {
  uint8_t Missing;
  char FloppyPath[DOS_PATH_SIZE];
  char W40Path[DOS_PATH_SIZE];
  char BootPath[DOS_PATH_SIZE];
  uint8_t Attributes;
};
extern BootFile BootFileTable[4];  // set: FindMissingBootFiles (Missing); read: RepairBootFiles
extern int16_t BootFileCount;      // set: InitRescue (4); read: boot files
extern uint8_t UseW40Set;          // set: DetectW40Set; read: boot files, msdos_sys

// ------------------------------------------------------------ setup cabinets
extern char CabDir[DOS_PATH_SIZE];  // set: FindSetupFiles; read: EXTRACT runs
extern int16_t SetupFilesLocated;   // set: ExtractFile; read: ExtractFile, cabinet restore

// ------------------------------------------------------------ restore engine
extern int16_t SourceQuestionFailed;  // set: AskRestoreSource (-1 failed); read: verify pass, main flow
extern int16_t RestoreSource;         // set: AskRestoreSource (0 CD, 1 diskettes); read: restore, vmm32
extern int16_t SourceAsked;           // set: AskRestoreSource; read: AskRestoreSource (asked once)
extern uint8_t Vmm32Rebuilt;          // set: RebuildVmm32; read: main flow (skips the kind-2 pass)

// ------------------------------------------------------------ console
extern char MessageText[LINE_SIZE];    // set: LoadMessage; read: whoever loaded the message
extern char StatusText[LINE_SIZE];     // set: FormatStatus; read: ShowStatus callers
extern uint16_t ScreenSegment;           // set: InitScreen (0: no text screen); read: screen primitives
extern uint8_t CurrentStep;     // set: main flow, [boot] check; read: progress screen
extern uint8_t StepsDone;       // set: main flow, [boot] check; read: progress screen
extern int16_t RestartNeeded;   // set: the repairs, abort; read: exit screen, AskRestoreSource
extern int16_t MarksPendingAtStart;  // set: RescueMain (a cut run left its marks); read: RunRepairScenario, AddRunEntry
extern uint8_t AbortRequested;  // set: CheckForAbort; read: ShowExitScreen

// ------------------------------------------------------------ repair outcome
// Files the repairs set out to write: those that were put in place and those
// that could not be (a full or write-protected disk, a missing source).
extern int16_t FilesRepaired;     // set: NoteRepair; read: RunRepairScenario
extern int16_t FilesNotRepaired;  // set: NoteRepair; read: RunRepairScenario
// Counts one file a repair set out to write: done 1 when it is in place.
void NoteRepair(int16_t done);

// Every item above as the program has it at load.
void ResetRescueState();

// The state `rescue` shares between its parts: every global of the program
// that outlives a call, with the part that sets it and the parts that read
// it. RESCUE_STATE lists them once; their declarations here, their
// definitions and ResetRescueState are all made from the list, so an item
// added to it is reset like the others.
//
// The other file-level variables of the program are work areas of one call
// that lend it room in the data segment instead of the stack, or tie a
// callback to its call; none carries anything from one call to the next:
// - CopyBuffer and the two compare buffers (base/file_helpers.h): the blocks
//   of one copy or comparison;
// - the tree walk's level stack (base/tree_walk.cpp): the one walk that
//   runs, with its flag that refuses a second one inside it;
// - the two handles and the write flag of one ExplodeFile
//   (engine/payload.cpp), for the decoder's callbacks;
// - the critical-error guard's saved vector and flag
//   (base/critical_error.cpp): from its installation to its removal around
//   a probe, set by the interrupt;
// - the journal's record buffer (base/journal.cpp): the one record being
//   written or read;
// - the destination of the move a journal step is finishing
//   (base/replace_file.cpp), for its mover;
// - TellFileSetAside (base/journal.h): the driver's notice of a user's file
//   set aside, set at the start of every run.
//
// ResetRescueState gives every item the value a run starts with.
// RescueMain calls it first; every test fixture calls it before it
// sets what the start-up sequence would have set on its machine, so a test
// never sees what an earlier test left behind.
#pragma once
#include <cstdint>

#include "base/line_reader.h"
#include "platform/pc.h"

// One row of the boot-file table (driver/boot_files.cpp).
struct BootFile {
  uint8_t Missing;
  char FloppyPath[DOS_PATH_SIZE];
  char W40Path[DOS_PATH_SIZE];
  char BootPath[DOS_PATH_SIZE];
  uint8_t Attributes;
};

// A backup slot that holds the bytes a file had before a cut-off run
// changed it: the run goes on without replacing it.
struct KeptBackup {
  char slot[13];       // the slot's file name
  uint16_t sourceSum;  // of the path whose bytes it holds
};
enum : int16_t { MAX_KEPT_BACKUPS = 16 };

// SCALAR(type, name, value) is a number or character a run starts with
// value; ARRAY(type, name, [size]) an array a run starts with all zero;
// TABLE(type, name, [size]) the boot-file table, whose paths are fixed at
// load and whose marks (Missing) a run starts with zero.
#define RESCUE_STATE(SCALAR, ARRAY, TABLE)                                                         \
  /* ---- start-up: set by RescueMain (command line) and InitRescue (driver/settings) */           \
  SCALAR(char, ProgramDrive, 'C') /* set: RescueMain; read: settings, pre_repair, msdos_sys */     \
  SCALAR(uint8_t, UndoMode, 0)    /* set: RescueMain; read: InitRescue, progress screen */         \
  ARRAY(char, WindowsDir, [DOS_PATH_SIZE]) /* set: FindWindowsDir; read: settings,                 \
                                             msdos_sys, databases, registry restore */             \
  SCALAR(int16_t, WindowsDirFound, 0)      /* set: FindWindowsDir; read: FindWindowsDir (searched  \
                                           once) */                                                \
  ARRAY(char, ProductDir, [DOS_PATH_SIZE]) /* set: InitRescue (MedicBoxDir); read: SCANDISK        \
                                             and scanner command lines */                          \
  ARRAY(char, EDiskDir, [DOS_PATH_SIZE])   /* set: InitRescue; read: messages, databases,          \
                                             backups, msdos_sys, undo, snapshots */                \
  ARRAY(char, TempDir, [DOS_PATH_SIZE])    /* set: InitRescue ("C:\TMP"); read: boot files,        \
                                             payloads, restore, cabinets */                        \
  ARRAY(char, SystemIniPath, [DOS_PATH_SIZE]) /* set: InitRescue; read: CheckBootSection           \
                                                (driver/boot_section) */                           \
  ARRAY(char, EDiskChkPath, [DOS_PATH_SIZE])  /* set: InitRescue; read: databases (index),         \
                                                verify pass */                                     \
  SCALAR(uint8_t, CdromFound, 0)              /* set: InitRescue; read: RunRepairScenario */       \
  SCALAR(char, SetupDrive, 0) /* set: InitRescue (first CD-ROM drive, 0 if none); read:            \
                              cabinets, restore */                                                 \
  /* Record counts of the basic and inline databases, by kind 1-3 ([0] unused). */                 \
  ARRAY(int16_t, BasicRecordCount, [4])  /* set: InitRescue; read: [boot] check, vmm32, undo */    \
  ARRAY(int16_t, InlineRecordCount, [4]) /* set: undo; read: undo */                               \
  /* ---- boot files */                                                                            \
  TABLE(BootFile, BootFileTable, [4]) /* set: FindMissingBootFiles (Missing); read:                \
                                         RepairBootFiles */                                        \
  SCALAR(int16_t, BootFileCount, 4)   /* set: InitRescue (4); read: boot files */                  \
  SCALAR(uint8_t, UseW40Set, 0)       /* set: DetectW40Set; read: boot files, msdos_sys */         \
  /* ---- setup cabinets */                                                                        \
  ARRAY(char, CabDir, [DOS_PATH_SIZE])  /* set: FindSetupFiles; read: EXTRACT runs */              \
  SCALAR(int16_t, SetupFilesLocated, 0) /* set: ExtractFile; read: ExtractFile, cabinet            \
                                        restore */                                                 \
  /* ---- restore engine */                                                                        \
  SCALAR(int16_t, SourceQuestionFailed, 0) /* set: AskRestoreSource (-1 failed); read: verify      \
                                           pass, main flow */                                      \
  SCALAR(int16_t, RestoreSource, 0)        /* set: AskRestoreSource (0 CD, 1 diskettes); read:     \
                                           restore, vmm32 */                                       \
  SCALAR(int16_t, SourceAsked, 0)          /* set: AskRestoreSource; read: AskRestoreSource (asked \
                                           once) */                                                \
  SCALAR(uint8_t, Vmm32Rebuilt, 0)         /* set: RebuildVmm32; read: main flow (skips the kind-2 \
                                           pass) */                                                \
  /* ---- console */                                                                               \
  ARRAY(char, MessageText, [LINE_SIZE]) /* set: LoadMessage; read: whoever loaded the              \
                                          message */                                               \
  ARRAY(char, StatusText, [LINE_SIZE])  /* set: FormatStatus; read: ShowStatus callers */          \
  SCALAR(uint16_t, ScreenSegment, 0)    /* set: InitScreen (0: no text screen); read: screen       \
                                        primitives */                                              \
  SCALAR(uint8_t, CurrentStep, 0)       /* set: main flow, [boot] check; read: progress screen */  \
  SCALAR(uint8_t, StepsDone, 0)         /* set: main flow, [boot] check; read: progress screen */  \
  SCALAR(int16_t, RestartNeeded, 0)     /* set: the repairs, abort; read: exit screen,             \
                                        AskRestoreSource */                                        \
  SCALAR(uint8_t, AbortRequested, 0)    /* set: CheckForAbort; read: ShowExitScreen */             \
  /* ---- repair outcome: files the repairs set out to write, those put in place and */            \
  /* those that could not be (a full or write-protected disk, a missing source) */                 \
  SCALAR(int16_t, FilesRepaired, 0)    /* set: NoteRepair; read: RunRepairScenario */              \
  SCALAR(int16_t, FilesNotRepaired, 0) /* set: NoteRepair; read: RunRepairScenario */              \
  /* the saved copies the undo could not put back, and the first names of them */                  \
  SCALAR(int16_t, FilesNotPutBack, 0) /* set: undo; read: undo */                                  \
  ARRAY(char, NotPutBackNames, [160]) /* set: undo; read: undo */                                  \
  /* ---- the run's journal (base/journal) and what the start-up's recovery learnt */              \
  SCALAR(uint32_t, JournalId, 0)       /* set: journal (new or recovered); read: its names */      \
  SCALAR(uint8_t, JournalStarted, 0)   /* set: journal (C:\\RESCUE.JNL is this run's) */           \
  SCALAR(int16_t, JournalSteps, 0)     /* set: journal (records numbered so far) */                \
  SCALAR(uint8_t, MarksOpen, 0)        /* set: BeginMarks, CommitMarks; read: FinishReplace */     \
  SCALAR(uint8_t, MarksPrepared, 0)    /* set: marks; read: CommitMarks */                         \
  SCALAR(uint8_t, RestartNoted, 0)     /* set: JournalNoteRestart; read: the same */               \
  SCALAR(uint8_t, JournalUnsettled, 0) /* set: journal (a file it names is not settled);           \
                                       read: EndJournal */                                         \
  SCALAR(uint8_t, RecoveryResult, 0)   /* set: RecoverJournal (RecoveryOutcome); read: start-up */ \
  SCALAR(int16_t, RecoveredSteps, 0)   /* set: RecoverJournal; read: start-up (told) */            \
  SCALAR(int16_t, RecoveryFailures, 0) /* set: RecoverJournal; read: start-up */                   \
  ARRAY(char, RecoveryAsideName, [16]) /* set: RecoverJournal (a foreign journal's new name) */    \
  SCALAR(uint8_t, RestartCarried, 0)   /* set: RecoverJournal (the cut run's marks are due);       \
                                       read: repair scenario */                                    \
  SCALAR(int16_t, UserFilesSetAside, 0)              /* set: ClaimName; read: tests */             \
  ARRAY(KeptBackup, KeptBackups, [MAX_KEPT_BACKUPS]) /* set: RecoverJournal; read: BackupFile */   \
  SCALAR(int16_t, KeptBackupCount, 0)                /* set: RecoverJournal; read: BackupFile */

#define RESCUE_DECLARE_SCALAR(type, name, value) extern type name;
#define RESCUE_DECLARE_ARRAY(type, name, size) extern type name size;
RESCUE_STATE(RESCUE_DECLARE_SCALAR, RESCUE_DECLARE_ARRAY, RESCUE_DECLARE_ARRAY)
#undef RESCUE_DECLARE_SCALAR
#undef RESCUE_DECLARE_ARRAY

// Counts one file a repair set out to write: done 1 when it is in place.
void NoteRepair(int16_t done);

// Every item above as the program has it at load.
void ResetRescueState();

// The start-up sequence, and what the next Windows start finds: the
// EDiskUsed setting, the WNBOOTNG.STS marker and the WIN.INI Run entry.
//
// Everything the program touches is derived from two directories: the
// Windows directory, found on the disks, and the product directory, named by
// MedicBoxDir in MEDICBOX.INI there. EDiskDir (product directory + "\EDISK")
// holds the message file, so nothing can be shown before it is known.
#include "driver/settings.h"

#include <cstdio>
#include <cstring>

#include "console/boxes.h"
#include "console/message_ids.h"
#include "console/progress.h"
#include "console/screen.h"
#include "engine/cabinets.h"
#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/profile.h"
#include "base/windows_dir.h"
#include "driver/pre_repair.h"
#include "base/file_helpers.h"
#include "base/journal.h"
#include "driver/main_flow.h"
#include "engine/databases.h"
#include "engine/undo.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const char kSettingsFile[] = "MEDICBOX.INI";
const char kSetupSection[] = "[Setup]";
const char kMarkerFile[] = "WNBOOTNG.STS";
const char kIdentityFile[] = "EDISKCHK.DAT";
const char kWorkFolder[] = "C:\\TMP";


// The value of a setting line: the text after its first "=" with the line
// end removed. A line without "=" (the reader matches the key as a prefix,
// so "MedicBoxDirX" can come back) has no value: 0. Only a line end that is
// really there is removed, so a last line of the file without CR LF keeps
// its whole value.
int16_t SettingValue(const char* line, char* value, size_t size) {
  const char* equals = strchr(line, '=');
  if (equals == nullptr) return 0;
  size_t length = strlen(equals + 1);
  if (length > 0 && equals[length] == '\n') --length;
  if (length > 0 && equals[length] == '\r') --length;
  if (length >= size) return 0;
  memcpy(value, equals + 1, length);
  value[length] = '\0';
  return 1;
}

// ProductDir from MedicBoxDir and EDiskDir below it. 0 when the
// setting is missing, has no "=" or would not fit with "\EDISK".
int16_t ReadProductDir() {
  char line[LINE_SIZE];
  if (!ProfileGetLine(WindowsDir, kSettingsFile, kSetupSection, "MedicBoxDir",
                      line, sizeof line))
    return 0;
  char value[sizeof ProductDir];
  if (!SettingValue(line, value, sizeof value)) return 0;
  if (!BuildPath(EDiskDir, value, "EDISK")) {
    EDiskDir[0] = '\0';
    return 0;
  }
  memcpy(ProductDir, value, sizeof value);
  return 1;
}

// A rescue medium must carry the installation's own EDISKCHK.DAT.
// The check runs only when the program was not started from the drive of
// EDiskDir; the letters are compared as they stand, so MedicBoxDir=c:\medic
// with the program on C: is checked against C:\MEDKIT\STARTUP. A mismatch
// ends the run through the exit screen before anything on disk changes.
void CheckRescueMedium() {
  if (EDiskDir[0] == ProgramDrive) return;
  char installed[DOS_PATH_SIZE];
  char medium[DOS_PATH_SIZE];
  int16_t built = BuildPath(installed, EDiskDir, kIdentityFile);
  if (DisketteRun())
    snprintf(medium, sizeof medium, "%c:\\%s", ProgramDrive, kIdentityFile);
  else
    snprintf(medium, sizeof medium, "%c:\\MEDKIT\\STARTUP\\%s", ProgramDrive,
             kIdentityFile);
  if (built && SameFileContents(installed, medium)) return;
  AskBox(MSG_BLANK, MSG_MEDIUM_1, MSG_MEDIUM_2, MSG_MEDIUM_3, MSG_BLANK,
         MSG_MEDIUM_LABEL, MSG_OK);
  ShowExitScreen(1);
  DosExit(0);
}

// The first CD-ROM drive from A: on becomes the setup drive.
int16_t SearchCdromDrive() {
  CdromFound = 0;
  if (!ShowStatusMessage(MSG_CDROM_SEARCH)) return 0;
  for (int16_t drive = 0; drive < DOS_DRIVE_COUNT; ++drive) {
    if (IsCdromDrive(drive)) {
      CdromFound = 1;
      SetupDrive = char('A' + drive);
      return 1;
    }
  }
  return ShowStatusMessage(MSG_NO_CDROM);
}

// The record counts of the three basic databases, by kind.
int16_t ReadBasicRecordCounts() {
  for (int16_t kind = 1; kind <= 3; ++kind)
    if (!ReadRecordCount("BASIC", DatabaseFileName(kind),
                         &BasicRecordCount[kind]))
      return 0;
  return 1;
}

// Creates the directory when nothing of that name exists; a failure shows
// later, in the steps that use it.
void MakeDirectoryIfMissing(const char* path) {
  if (RtAccess(path) != 0) DosMakeDirectory(path);
}

// The paths of the repair scenarios.
void SetWorkPaths() {
  if (DisketteRun())
    snprintf(EDiskChkPath, sizeof EDiskChkPath, "%c:\\%s", ProgramDrive,
             kIdentityFile);
  else if (!BuildPath(EDiskChkPath, EDiskDir, kIdentityFile))
    EDiskChkPath[0] = '\0';

  MakeDirectoryIfMissing(kWorkFolder);
  snprintf(TempDir, sizeof TempDir, "%s", kWorkFolder);

  char backup[DOS_PATH_SIZE];
  if (BuildPath(backup, EDiskDir, "BACKUP")) MakeDirectoryIfMissing(backup);

  if (!BuildPath(SystemIniPath, WindowsDir, "SYSTEM.INI"))
    SystemIniPath[0] = '\0';
}

}  // namespace

int16_t InitRescue() {
  BootFileCount = 4;
  if (!FindWindowsDir()) return 0;
  if (!ReadProductDir()) return 0;
  // From here on the message file can be read.
  RefuseUnderWindows();

  InitScreen();
  CurrentStep = 0;
  StepsDone = 0;
  if (!DrawProgressScreen()) return 0;
  ShowRecovery();

  if (UndoMode == 0) {
    CheckRescueMedium();
    EnsureXmsDriver();
    if (!SearchCdromDrive()) return 0;
  }

  if (!ReadBasicRecordCounts()) return 0;

  if (UndoMode == 1) {
    UndoFromBackup();
    EndJournal();       // every saved copy it moved stands where it went
    RestartNeeded = 0;  // an undo never offers a restart
    ShowExitScreen(1);
    DosExit(0);
  }

  SetWorkPaths();
  return 1;
}

int16_t ReadEDiskUsed(int16_t* value) {
  *value = 0;
  char line[LINE_SIZE];
  if (!ProfileGetLine(WindowsDir, kSettingsFile, kSetupSection, "EDiskUsed",
                      line, sizeof line))
    return 0;
  // Only the first character after "=" counts: EDiskUsed=12 reads as 1. A
  // line without "=" selects the repair scenario, like an absent one.
  const char* equals = strchr(line, '=');
  if (equals == nullptr) return 0;
  if (equals[1] == '1') *value = 1;
  if (equals[1] == '2') *value = 2;
  return *value != 0;
}

int16_t WriteEDiskUsed(int16_t n) {
  char path[DOS_PATH_SIZE];
  if (n != 0 && BuildPath(path, WindowsDir, kMarkerFile)) {
    if (MarksOpen)
      MarkerWithMarks(path, 0);  // deleted when the marks take effect
    else
      ForceDeleteFile(path);  // a missing marker is no error
  }

  char oldLine[LINE_SIZE];
  int16_t found = ProfileGetLine(WindowsDir, kSettingsFile, kSetupSection,
                                 "EDiskUsed", oldLine, sizeof oldLine);
  // The line ends in a single LF, as the product's Windows side reads it.
  char newLine[32];
  snprintf(newLine, sizeof newLine, "EDiskUsed=%d\n", n);
  int16_t written =
      found ? ProfileReplaceLine(WindowsDir, kSettingsFile, kSetupSection,
                                 oldLine, newLine)
            : ProfileInsertLine(WindowsDir, kSettingsFile, kSetupSection,
                                newLine);
  return written != 0 ? 1 : 0;
}

int16_t CreateWnBootNgMarker() {
  char path[DOS_PATH_SIZE];
  if (!BuildPath(path, WindowsDir, kMarkerFile)) return 1;
  if (MarksOpen) {
    MarkerWithMarks(path, 1);  // made when the marks take effect
    return 1;
  }
  int16_t handle = -1;
  if (DosCreate(path, ATTR_NORMAL, &handle) == DOSERR_OK) DosClose(handle);
  return 1;
}

// The Run line of WIN.INI [Windows] gets the product's Windows-side program
// appended, whether or not it already names it: the marks are made all or
// none, so a cut-off run never leaves half of them for the next run to
// make again. Without a Run line a new one is written ("Run=" and the
// program); a line that would not fit the 259 characters of a profile line
// is left as it is, rather than cut into something that names another
// program. 0 when WIN.INI could not be rewritten.
int16_t AddRunEntry() {
  char oldLine[LINE_SIZE];
  memset(oldLine, 0, sizeof oldLine);
  int16_t found = ProfileGetLine(WindowsDir, "WIN.INI", "[Windows]", "Run",
                                 oldLine, sizeof oldLine);

  // ProductDir as EDiskDir names it: EDiskDir up to its last backslash.
  char program[LINE_SIZE];
  snprintf(program, sizeof program, "%s", EDiskDir);
  char* cut = strrchr(program, '\\');
  if (cut == nullptr)
    snprintf(program, sizeof program, "WELLNESS.EXE");
  else if (snprintf(cut, sizeof program - size_t(cut - program),
                    "\\WELLNESS.EXE") >= int(sizeof program - size_t(cut - program)))
    return 1;

  char kept[LINE_SIZE];
  snprintf(kept, sizeof kept, "%s", oldLine);
  CutLineEnd(kept);
  char newLine[LINE_SIZE];
  int length = found ? snprintf(newLine, sizeof newLine, "%s %s\r\n", kept,
                                program)
                     : snprintf(newLine, sizeof newLine, "Run=%s\r\n",
                                program);
  if (length >= int(sizeof newLine)) return 1;

  if (found) return ProfileReplaceLine(WindowsDir, "WIN.INI", "[Windows]", oldLine, newLine) != 0;
  return ProfileInsertLine(WindowsDir, "WIN.INI", "[Windows]", newLine) != 0;
}

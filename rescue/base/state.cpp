// The shared state of `rescue` (state.h) and its load-time values.
#include "base/state.h"

#include <cstring>

char ProgramDrive;
uint8_t UndoMode;
char WindowsDir[DOS_PATH_SIZE];
int16_t WindowsDirFound;
char ProductDir[DOS_PATH_SIZE];
char EDiskDir[DOS_PATH_SIZE];
char TempDir[DOS_PATH_SIZE];
char SystemIniPath[DOS_PATH_SIZE];
char EDiskChkPath[DOS_PATH_SIZE];
uint8_t CdromFound;
char SetupDrive;
int16_t BasicRecordCount[4];
int16_t InlineRecordCount[4];

BootFile BootFileTable[4] = {
    {0, "", "C:\\CONFIG.W40", "C:\\CONFIG.SYS", ATTR_ARCHIVE},
    {0, "", "C:\\AUTOEXEC.W40", "C:\\AUTOEXEC.BAT", ATTR_ARCHIVE},
    {0, "A:\\IO.SYS", "C:\\WINBOOT.SYS", "C:\\IO.SYS",
     ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM | ATTR_ARCHIVE},
    {0, "A:\\COMMAND.COM", "C:\\COMMAND.W40", "C:\\COMMAND.COM", ATTR_ARCHIVE},
};
int16_t BootFileCount;
uint8_t UseW40Set;

char CabDir[DOS_PATH_SIZE];
int16_t SetupFilesLocated;

int16_t SourceQuestionFailed;
int16_t RestoreSource;
int16_t SourceAsked;
uint8_t Vmm32Rebuilt;

char MessageText[LINE_SIZE];
char StatusText[LINE_SIZE];
uint16_t ScreenSegment;
uint8_t CurrentStep;
uint8_t StepsDone;
int16_t RestartNeeded;
uint8_t AbortRequested;
int16_t FilesRepaired;
int16_t FilesNotRepaired;

int16_t FilesNotPutBack;
char NotPutBackNames[160];

uint32_t JournalId;
uint8_t JournalStarted;
int16_t JournalSteps;
uint8_t MarksOpen;
uint8_t MarksPrepared;
uint8_t RestartNoted;
uint8_t JournalUnsettled;
uint8_t RecoveryResult;
int16_t RecoveredSteps;
int16_t RecoveryFailures;
char RecoveryAsideName[16];
uint8_t RestartCarried;
int16_t UserFilesSetAside;
KeptBackup KeptBackups[MAX_KEPT_BACKUPS];
int16_t KeptBackupCount;

void NoteRepair(int16_t done) {
  int16_t* count = done ? &FilesRepaired : &FilesNotRepaired;
  if (*count < INT16_MAX) ++*count;
}

namespace {

template <typename T>
void Clear(T& item) {
  memset(&item, 0, sizeof item);
}

}  // namespace

void ResetRescueState() {
  ProgramDrive = 'C';
  UndoMode = 0;
  Clear(WindowsDir);
  WindowsDirFound = 0;
  Clear(ProductDir);
  Clear(EDiskDir);
  Clear(TempDir);
  Clear(SystemIniPath);
  Clear(EDiskChkPath);
  CdromFound = 0;
  SetupDrive = 0;
  Clear(BasicRecordCount);
  Clear(InlineRecordCount);

  // The paths of the table never change; only the marks do.
  for (BootFile& row : BootFileTable) row.Missing = 0;
  BootFileCount = 4;
  UseW40Set = 0;

  Clear(CabDir);
  SetupFilesLocated = 0;

  SourceQuestionFailed = 0;
  RestoreSource = 0;
  SourceAsked = 0;
  Vmm32Rebuilt = 0;

  Clear(MessageText);
  Clear(StatusText);
  ScreenSegment = 0;
  CurrentStep = 0;
  StepsDone = 0;
  RestartNeeded = 0;
  AbortRequested = 0;
  FilesRepaired = 0;
  FilesNotRepaired = 0;
  FilesNotPutBack = 0;
  Clear(NotPutBackNames);

  JournalId = 0;
  JournalStarted = 0;
  JournalSteps = 0;
  MarksOpen = 0;
  MarksPrepared = 0;
  RestartNoted = 0;
  JournalUnsettled = 0;
  RecoveryResult = 0;
  RecoveredSteps = 0;
  RecoveryFailures = 0;
  Clear(RecoveryAsideName);
  RestartCarried = 0;
  UserFilesSetAside = 0;
  Clear(KeptBackups);
  KeptBackupCount = 0;
}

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
int16_t MarksPendingAtStart;
uint8_t AbortRequested;
int16_t FilesRepaired;
int16_t FilesNotRepaired;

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
  MarksPendingAtStart = 0;
  AbortRequested = 0;
  FilesRepaired = 0;
  FilesNotRepaired = 0;
}

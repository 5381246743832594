/*
 * Puts the program's globals back by assigning each one, since a second run in the same process
 * gets no fresh data segment. The boot file table comes from a copy made during static
 * initialization; the rest get constants. A global that a run changes must be added here, or its
 * value carries over into the next run.
 */
#include "rescue_state.h"

#include <cstring>

#include "console/messages.h"
#include "console/progress.h"
#include "console/screen.h"
#include "dos/cabinets.h"
#include "dos/windows_dir.h"
#include "driver/boot_files.h"
#include "driver/main_flow.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "engine/snapshots.h"
#include "engine/verify.h"

namespace {

// The table as the program is loaded, taken before any run changes it.
struct InitialTable {
  // The reset copies sizeof BootFileTable bytes out of rows, so the two must have the same size.
  BootFile rows[4];
  InitialTable() { std::memcpy(rows, BootFileTable, sizeof rows); }
};
const InitialTable kInitialTable;

template <typename T>
void Zero(T& value) {
  // Taking a reference keeps an array's full type, so sizeof covers all of it and not a pointer.
  std::memset(&value, 0, sizeof value);
}

}  // namespace

void ResetRescueState() {
  std::memcpy(BootFileTable, kInitialTable.rows, sizeof BootFileTable);
  BootFileCount = 4;
  UseW40Set = 0;
  ProgramDrive = 'C';
  UndoMode = 0;
  Zero(ProductDir);
  Zero(EDiskDir);
  Zero(TempDir);
  Zero(SystemIniPath);
  CdromFound = 0;
  Zero(EDiskChkPath);
  Zero(BasicRecordCount);
  Zero(InlineRecordCount);
  // Not zero like the others: 0 is a valid DOS handle.
  ExplodeSourceHandle = -1;
  ExplodeDestinationHandle = -1;
  ExplodeWriteFailed = 0;
  SourceQuestionFailed = 0;
  RestoreSource = 0;
  SourceAsked = 0;
  SearchFound = 0;
  Vmm32Rebuilt = 0;
  SetupDrive = 0;
  Zero(CabDir);
  SetupFilesLocated = 0;
  Zero(WindowsDir);
  WindowsDirFound = 0;
  Zero(MessageText);
  CurrentStep = 0;
  StepsDone = 0;
  RestartNeeded = 0;
  AbortRequested = 0;
  Zero(StatusText);
  ScreenBuffer = nullptr;
}

vpc::DosEntry RescueEntry() { return RescueMain; }

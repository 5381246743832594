#include "support/start_state.h"

#include <cstdio>

#include "console/screen.h"
#include "engine/databases.h"
#include "base/state.h"

void SetStartState(const std::string& windowsDir,
                   const std::string& productDir) {
  ResetRescueState();
  std::snprintf(WindowsDir, sizeof WindowsDir, "%s", windowsDir.c_str());
  WindowsDirFound = 1;
  std::snprintf(ProductDir, sizeof ProductDir, "%s", productDir.c_str());
  std::snprintf(EDiskDir, sizeof EDiskDir, "%s\\EDISK", productDir.c_str());
  std::snprintf(TempDir, sizeof TempDir, "C:\\TMP");
  std::snprintf(SystemIniPath, sizeof SystemIniPath, "%s\\SYSTEM.INI",
                windowsDir.c_str());
  std::snprintf(EDiskChkPath, sizeof EDiskChkPath, "%s\\EDISK\\EDISKCHK.DAT",
                productDir.c_str());
  for (int16_t kind = 1; kind <= 3; ++kind)
    ReadRecordCount("BASIC", DatabaseFileName(kind), &BasicRecordCount[kind]);
  InitScreen();
}

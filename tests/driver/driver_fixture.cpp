#include "driver_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "console/progress.h"
#include "console/screen.h"
#include "driver/boot_files.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "base/state.h"
#include "support/start_state.h"
#include "support/temp_machine.h"

void InstallDriverFixture(TempMachine& m) {
  m.WriteFile("C:\\WINDOWS\\WIN.COM", "win");
  m.WriteFile("C:\\WINDOWS\\WIN.INI", "[windows]\r\nload=\r\nrun=\r\n");
  m.WriteFile("C:\\WINDOWS\\SYSTEM.INI", "[boot]\r\nshell=Explorer.exe\r\n");
  m.WriteFile("C:\\WINDOWS\\MEDICBOX.INI",
              "[Setup]\r\nMedicBoxDir=C:\\MEDIC\r\nEDiskUsed=0\r\n");
  m.MakeDirectory("C:\\WINDOWS\\SYSTEM");
  m.WriteFile("C:\\MEDIC\\EDISK\\STRINGRC.DAT", ShippedMessageFile());
  m.MakeDirectory("C:\\MEDIC\\EDISK\\BACKUP");
  m.MakeDirectory("C:\\TMP");
}

void SetDriverGlobals() { SetStartState("C:\\WINDOWS", "C:\\MEDIC"); }

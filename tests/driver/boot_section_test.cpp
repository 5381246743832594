// The SYSTEM.INI [boot] check on a machine that mkmachine wrote (its
// CLNBT.DAT knows POWER.DRV and the setup CD's cabinets hold it): which
// sections and lines are read, and how a value is split into names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/progress.h"
#include "console/screen.h"
#include "driver/boot_section.h"
#include "engine/cabinets.h"
#include "driver/settings.h"
#include "engine/databases.h"
#include "platform/host/vpc.h"
#include "support/rescue_runner.h"
#include "base/state.h"
#include "support/start_state.h"

namespace {

struct SectionCase {
  const char* what;
  std::string systemIni;
  bool checked;  // POWER.DRV examined (and so put back)
};

const SectionCase kSectionCases[] = {
    {"[boot] with two drivers on one line",
     "[boot]\r\ndrivers=mmsystem.dll power.drv\r\n[386Enh]\r\n", true},
    {"[BOOT] in capitals", "[BOOT]\r\ndrivers=mmsystem.dll power.drv\r\n", true},
    {"[boot.description] is another section",
     "[boot.description]\r\ndrivers=power.drv\r\n[386Enh]\r\n", false},
    {"two blanks in a row still reach the second name",
     "[boot]\r\ndrivers=mmsystem.dll  power.drv\r\n", true},
    {"lines ending in a lone LF keep their last character",
     "[boot]\ndrivers=mmsystem.dll power.drv\n", true},
    {"last line without a line end", "[boot]\r\ndrivers=power.drv", true},
    {"an indented header and entry count", "  [boot]\r\n   drivers=power.drv\r\n", true},
    {"the next section ends [boot]", "[boot]\r\nshell=Explorer.exe\r\n[drivers]\r\nx=power.drv\r\n",
     false},
    {"a line without = is skipped", "[boot]\r\npower.drv\r\n", false},
};

TEST(CheckBootSection, ReadsOnlyTheBootSectionAndSplitsValuesAtBlanks) {
  RescueMachine machine("healthy");
  const std::string power = machine.Info().Find("POWER.DRV")->dosPath;
  for (const SectionCase& c : kSectionCases) {
    if (machine.Exists(power)) machine.Remove(power);
    machine.Write("C:\\WINDOWS\\SYSTEM.INI", c.systemIni);
    vpc::BootOptions options;
    options.machineDir = machine.Dir();
    options.keysGiven = true;
    std::string error;
    auto pc = vpc::Session::Boot(options, &error);
    ASSERT_TRUE(pc) << error;
    int result = -1;
    int restart = -1;
    pc->Run([&] {
      SetStartState("C:\\WINDOWS", "C:\\MEDICBOX");
      SetupDrive = 'E';
      CurrentStep = 2;
      StepsDone = 2;
      if (!ReadRecordCount("BASIC", "CLNBT.DAT", &BasicRecordCount[3])) return;
      result = CheckBootSection();
      restart = RestartNeeded;
    });
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_EQ(restart, c.checked ? 1 : 0) << c.what;
    EXPECT_EQ(machine.Exists(power), c.checked) << c.what;
    if (c.checked) {
      EXPECT_EQ(machine.Read(power), machine.Info().Find("POWER.DRV")->content) << c.what;
      EXPECT_EQ(machine.Attributes(power), machine.Info().Find("POWER.DRV")->record.attributes)
          << c.what;
    }
    // Step 3 is marked: the check mark on row 14, the diamond on row 16.
    EXPECT_EQ(pc->ScreenChar(14, 17), 251) << c.what;
    EXPECT_EQ(pc->ScreenChar(16, 17), 4) << c.what;
  }
}

}  // namespace

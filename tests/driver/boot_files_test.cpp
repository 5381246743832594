// The boot-file repair on small hand-made machines: which set is Windows
// 95's, what is reported missing, and what is put back from the diskette.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "console/progress.h"
#include "driver/boot_files.h"
#include "driver/settings.h"
#include "driver_fixture.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

struct W40Case {
  const char* what;
  int winboot;   // size of C:\WINBOOT.SYS, -1 absent
  int command40; // size of C:\COMMAND.W40, -1 absent
  int ioSys;     // size of C:\IO.SYS, -1 absent
  int commandCom;
  int expected;
};

// The fault each row catches is named by what.
const W40Case kW40Cases[] = {
    {"WINBOOT.SYS and COMMAND.W40: the alternative set", 223148, 93890, 40000, 55000, 1},
    {"WINBOOT.SYS without COMMAND.W40: the usual set, sizes not looked at", 223148, -1,
     40000, 55000, 0},
    {"older DOS on the usual names", -1, -1, 40000, 55000, 1},
    {"one byte under both limits", -1, -1, 222999, 89999, 1},
    {"IO.SYS of exactly 223000 bytes counts as Windows 95's", -1, -1, 223000, 50000, 0},
    {"COMMAND.COM of exactly 90000 bytes counts as Windows 95's", -1, -1, 40000, 90000, 0},
    {"large IO.SYS, COMMAND.COM missing: its size is not needed", -1, -1, 224000, -1, 0},
    {"IO.SYS missing: no evidence of an older DOS", -1, -1, -1, 55000, 0},
    {"small IO.SYS, COMMAND.COM missing: no evidence of an older DOS", -1, -1, 40000, -1, 0},
};

void PutSized(TempMachine& m, const char* path, int size) {
  if (size >= 0) m.WriteFile(path, std::string(size_t(size), 'x'));
}

// Boots the machine and runs the check and the repair as the repair
// scenario does: RepairBootFiles only when something is missing. Its result,
// or -1 when nothing was missing.
int RunBootFileRepair(TempMachine& m, std::unique_ptr<vpc::Session>* pc) {
  *pc = m.Boot();
  int result = -1;
  if (!*pc) return result;
  (*pc)->Run([&] {
    SetDriverGlobals();
    if (FindMissingBootFiles()) result = RepairBootFiles();
  });
  return result;
}

TEST(DetectW40Set, DecidesWhichSetHoldsWindows95) {
  for (const W40Case& c : kW40Cases) {
    TempMachine m;
    PutSized(m, "C:\\WINBOOT.SYS", c.winboot);
    PutSized(m, "C:\\COMMAND.W40", c.command40);
    PutSized(m, "C:\\IO.SYS", c.ioSys);
    PutSized(m, "C:\\COMMAND.COM", c.commandCom);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    int result = -1;
    pc->Run([&] {
      UseW40Set = 7;  // must be set anew on every path
      DetectW40Set();
      result = UseW40Set;
    });
    EXPECT_EQ(result, c.expected) << c.what;
  }
}

TEST(FindMissingBootFiles, LooksOnlyAtTheSetInUse) {
  TempMachine m;
  InstallDriverFixture(m);
  // The alternative set is complete; the usual names are all missing.
  m.WriteFile("C:\\WINBOOT.SYS", "io");
  m.WriteFile("C:\\COMMAND.W40", "command");
  m.WriteFile("C:\\CONFIG.W40", "config");
  m.WriteFile("C:\\AUTOEXEC.W40", "autoexec");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int found = -1;
  pc->Run([&] {
    SetDriverGlobals();
    found = FindMissingBootFiles();
  });
  EXPECT_EQ(found, 0);
  EXPECT_EQ(UseW40Set, 1);

  // Without WINBOOT.SYS, an older DOS's small IO.SYS and COMMAND.COM on the
  // usual names: WINBOOT.SYS is the one missing file.
  m.WriteFile("C:\\IO.SYS", std::string(40000, 'o'));
  m.WriteFile("C:\\COMMAND.COM", std::string(55000, 'c'));
  std::remove(m.HostPath("C:\\WINBOOT.SYS").c_str());
  pc = m.Boot();
  pc->Run([&] {
    SetDriverGlobals();
    found = FindMissingBootFiles();
  });
  EXPECT_EQ(found, 1);
  EXPECT_EQ(UseW40Set, 1);
  EXPECT_EQ(BootFileTable[0].Missing, 0);
  EXPECT_EQ(BootFileTable[1].Missing, 0);
  EXPECT_EQ(BootFileTable[2].Missing, 1);
  EXPECT_EQ(BootFileTable[3].Missing, 0);
}

TEST(RepairBootFiles, CopiesWinbootSysFromTheDisketteWithItsAttributes) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\IO.SYS", std::string(40000, 'o'));
  m.WriteFile("C:\\COMMAND.COM", std::string(55000, 'c'));
  m.WriteFile("C:\\COMMAND.W40", "command");
  m.WriteFile("C:\\CONFIG.W40", "config");
  m.WriteFile("C:\\AUTOEXEC.W40", "autoexec");
  m.WriteFile("A:\\IO.SYS", std::string(223148, 'w'));
  std::unique_ptr<vpc::Session> pc;
  int result = RunBootFileRepair(m, &pc);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(m.ReadFile("C:\\WINBOOT.SYS"), std::string(223148, 'w'));
  EXPECT_EQ(m.Attributes("C:\\WINBOOT.SYS"), 0x27);
  EXPECT_EQ(m.ReadFile("C:\\IO.SYS"), std::string(40000, 'o'));  // the older DOS's
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->ScreenRow(24).substr(0, 36), "Copying A:\\IO.SYS to C:\\WINBOOT.SYS ");
}

TEST(RepairBootFiles, CopiesCommandComWithArchiveOnly) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\IO.SYS", std::string(224000, 'w'));
  m.WriteFile("C:\\CONFIG.SYS", "config");
  m.WriteFile("C:\\AUTOEXEC.BAT", "autoexec");
  m.WriteFile("A:\\COMMAND.COM", "command of the diskette");
  m.SetAttributes("A:\\COMMAND.COM", 0x21);
  std::unique_ptr<vpc::Session> pc;
  int result = RunBootFileRepair(m, &pc);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(UseW40Set, 0);
  EXPECT_EQ(m.ReadFile("C:\\COMMAND.COM"), "command of the diskette");
  EXPECT_EQ(m.Attributes("C:\\COMMAND.COM"), 0x20);
  ASSERT_TRUE(pc);
  EXPECT_EQ(pc->ScreenRow(24).rfind("Copying A:\\COMMAND.COM to C:\\COMMAND.COM ", 0), 0u);
}

TEST(RepairBootFiles, AFailedDisketteCopyStopsBeforeTheLaterRows) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\CONFIG.SYS", "config");
  m.WriteFile("C:\\AUTOEXEC.BAT", "autoexec");
  m.WriteFile("A:\\COMMAND.COM", "command");  // A:\IO.SYS is missing
  std::unique_ptr<vpc::Session> pc;
  int result = RunBootFileRepair(m, &pc);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(m.Exists("C:\\IO.SYS"));
  EXPECT_FALSE(m.Exists("C:\\COMMAND.COM"));  // not attempted
}

TEST(RepairBootFiles, ACopyCutShortByAFullDiskLeavesNoShortenedFile) {
  // A shortened IO.SYS would pass as present in the next run and never be
  // repaired; the copy is removed so that it stays reported missing.
  TempMachine m;
  InstallDriverFixture(m);
  m.Drive('C', "c", "free=3000");
  m.WriteFile("C:\\COMMAND.COM", std::string(95000, 'c'));
  m.WriteFile("C:\\CONFIG.SYS", "config");
  m.WriteFile("C:\\AUTOEXEC.BAT", "autoexec");
  m.WriteFile("A:\\IO.SYS", std::string(10000, 'w'));
  std::unique_ptr<vpc::Session> pc;
  int result = RunBootFileRepair(m, &pc);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(m.Exists("C:\\IO.SYS"));
}

}  // namespace

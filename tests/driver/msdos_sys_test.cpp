// MSDOS.SYS: the new file byte for byte, the choice between the kept copy
// and a new file, and that a failed write never loses the present file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/boot_files.h"
#include "driver/msdos_sys.h"
#include "driver/settings.h"
#include "driver_fixture.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

// The 33 lines as Windows 95 setup writes them for windowsDir, CR LF each.
std::string ExpectedMsdosSys(const std::string& w) {
  std::string drive(1, w[0]);
  std::string lines[] = {
      "[Paths]",
      "WinDir=" + w,
      "WinBootDir=" + w,
      "HostWinBootDrv=" + drive,
      "UninstallDir=" + drive + ":\\",
      "",
      "[Options]",
      "BootMulti=1",
      "BootGUI=1",
      "Network=1",
      ";",
      ";The following lines are required for compatibility with other programs.",
      ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).",
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  for (char letter = 'a'; letter <= 's'; ++letter)
    text += ";" + std::string(69, 'x') + letter + "\r\n";
  return text + "\r\n";
}

TEST(WriteMsdosSys, WritesTheThirtyThreeLinesByteForByte) {
  struct Case {
    const char* windowsDir;
    size_t size;
  } cases[] = {{"C:\\WINDOWS", 1659}, {"D:\\WIN95", 1655}, {"C:\\W", 1647}};
  for (const Case& c : cases) {
    TempMachine m;
    InstallDriverFixture(m);
    m.WriteFile("C:\\MSDOS.SYS", "old content");
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    int result = -1;
    pc->Run([&] {
      SetDriverGlobals();
      std::snprintf(WindowsDir, sizeof WindowsDir, "%s", c.windowsDir);
      result = WriteMsdosSys("C:\\MSDOS.SYS");
    });
    EXPECT_EQ(result, 1) << c.windowsDir;
    std::string written = m.ReadFile("C:\\MSDOS.SYS");
    EXPECT_EQ(written.size(), c.size) << c.windowsDir;
    EXPECT_EQ(written, ExpectedMsdosSys(c.windowsDir)) << c.windowsDir;
    EXPECT_FALSE(m.Exists("C:\\MSDOS.TMP"));
    EXPECT_FALSE(m.Exists("C:\\MSDOS.$$$"));
  }
}

TEST(WriteMsdosSys, AFullDiskLeavesThePresentFileAsItWas) {
  // The new text goes to MSDOS.TMP first: with room for only part of it,
  // the old MSDOS.SYS must stay whole (deleting it first would leave the
  // machine with an empty or missing one).
  TempMachine m;
  InstallDriverFixture(m);
  m.Drive('C', "c", "free=600");
  m.WriteFile("C:\\MSDOS.SYS", "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
  m.SetAttributes("C:\\MSDOS.SYS", 0x27);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int result = -1;
  pc->Run([&] {
    SetDriverGlobals();
    result = WriteMsdosSys("C:\\MSDOS.SYS");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x27);
  EXPECT_FALSE(m.Exists("C:\\MSDOS.TMP"));
}

struct RepairCase {
  const char* what;
  bool diskette;       // program on A:
  int keptSize;        // size of the kept copy, -1 none
  bool present;        // C:\MSDOS.SYS exists before
  bool w40;            // UseW40Set
  const char* expect;  // "kept", "new", "old" (content unchanged), "none"
};

const RepairCase kRepairCases[] = {
    {"kept copy of 1100 bytes is copied", false, 1100, true, false, "kept"},
    {"kept copy of exactly 1024 bytes is taken as damaged", false, 1024, true, false, "new"},
    {"no kept copy: a new file", false, -1, true, false, "new"},
    {"no kept copy and no MSDOS.SYS: a new file", false, -1, false, false, "new"},
    {"diskette run, copy on the diskette", true, 1300, true, false, "kept"},
    {"diskette run without a copy: content kept", true, -1, true, false, "old"},
    {"diskette run without a copy, MSDOS.SYS missing: stays missing", true, -1, false,
     false, "none"},
    {"alternative set: MSDOS.W40 is the target", false, 1100, true, true, "kept"},
};

TEST(RepairMsdosSys, CopiesTheKeptCopyOrWritesANewFile) {
  for (const RepairCase& c : kRepairCases) {
    TempMachine m;
    InstallDriverFixture(m);
    const std::string target = c.w40 ? "C:\\MSDOS.W40" : "C:\\MSDOS.SYS";
    const std::string old = "old MSDOS of the machine";
    if (c.present) {
      m.WriteFile(target, old);
      m.SetAttributes(target, 0x07);  // read-only, hidden, system
    }
    if (c.w40) m.WriteFile("C:\\MSDOS.SYS", "the older DOS's MSDOS.SYS");
    const std::string source = c.diskette ? "A:\\MSDOS.SYS" : "C:\\MEDIC\\EDISK\\MSDOS.SYS";
    const std::string kept = c.keptSize < 0 ? "" : std::string(size_t(c.keptSize), 'k');
    if (c.keptSize >= 0) m.WriteFile(source, kept);
    auto pc = m.Boot();
    ASSERT_TRUE(pc) << c.what;
    pc->Run([&] {
      SetDriverGlobals();
      ProgramDrive = c.diskette ? 'A' : 'C';
      UseW40Set = c.w40 ? 1 : 0;
      RepairMsdosSys();
    });
    std::string expectStr = c.expect;
    bool exists = false;
    std::string content = m.ReadFile(target, &exists);
    if (expectStr == "none") {
      EXPECT_FALSE(exists) << c.what;
      continue;
    }
    ASSERT_TRUE(exists) << c.what;
    if (expectStr == "kept") { EXPECT_EQ(content, kept) << c.what; }
    if (expectStr == "new") { EXPECT_EQ(content, ExpectedMsdosSys("C:\\WINDOWS")) << c.what; }
    if (expectStr == "old") { EXPECT_EQ(content, old) << c.what; }
    EXPECT_EQ(m.Attributes(target), 0x27) << c.what;
    if (c.present && expectStr != "old") {
      EXPECT_EQ(m.ReadFile("C:\\MEDIC\\EDISK\\BACKUP\\" + target.substr(3)), old) << c.what;
    }
    if (c.w40) { EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), "the older DOS's MSDOS.SYS"); }
    // The status line names what was done last: the copy (202) or the new
    // file (203).
    std::string status = pc->ScreenRow(24);
    if (expectStr == "kept") {
      EXPECT_EQ(status.rfind("Copying " + source + " to " + target, 0), 0u) << status;
    }
    if (expectStr == "new") {
      EXPECT_EQ(status.rfind("Writing a new " + target, 0), 0u) << status;
    }
  }
}

TEST(RepairMsdosSys, ABackupThatCannotBeMadeChangesNothing) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\MSDOS.SYS", "old");
  m.WriteFile("C:\\MEDIC\\EDISK\\MSDOS.SYS", std::string(1100, 'k'));
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    SetDriverGlobals();
    // A backup folder that does not exist: the copy to it fails.
    std::snprintf(EDiskDir, sizeof EDiskDir, "C:\\NOWHERE\\EDISK");
    RepairMsdosSys();
  });
  EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), "old");
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x20);
}

}  // namespace

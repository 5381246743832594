// What runs before the repairs, on small machines: the HIMEM line in
// CONFIG.SYS, the file replacement that keeps the present file until the
// new one is in place, and the command lines of SCANDISK and the scanner.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/progress.h"
#include "driver/pre_repair.h"
#include "base/replace_file.h"
#include "driver/settings.h"
#include "driver_fixture.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines)
    if (l == line) return true;
  return false;
}

// ------------------------------------------------------------ HIMEM line

struct HimemCase {
  const char* what;
  std::string config;    // A:\CONFIG.SYS before
  std::string expected;  // after
};

std::string Long100() {
  // 79 characters, then 21 with HIMEM in them: the second piece goes.
  return "DEVICE=C:\\" + std::string(68, 'D') + "\\" + "HIMEM.SYS /TESTMEM:ON";
}

const HimemCase kHimemCases[] = {
    {"lower-case line is kept", "device=c:\\dos\\himem.sys\r\nFILES=30\r\n",
     "DEVICE=HIMEM.SYS\r\ndevice=c:\\dos\\himem.sys\r\nFILES=30\r\n"},
    {"upper-case line is dropped", "DEVICE=C:\\WINDOWS\\HIMEM.SYS\r\nFILES=30\r\n",
     "DEVICE=HIMEM.SYS\r\nFILES=30\r\n"},
    {"every HIMEM line goes, the order of the others stays",
     "BUFFERS=20\r\nDEVICE=HIMEM.SYS\r\nFILES=30\r\nDEVICEHIGH=X.SYS /HIMEM\r\nLASTDRIVE=Z\r\n",
     "DEVICE=HIMEM.SYS\r\nBUFFERS=20\r\nFILES=30\r\nLASTDRIVE=Z\r\n"},
    {"an empty CONFIG.SYS gets the one line", "", "DEVICE=HIMEM.SYS\r\n"},
    {"last line without CR LF", "FILES=30", "DEVICE=HIMEM.SYS\r\nFILES=30"},
    {"100-character line: its first 79 characters are kept and run into the next line",
     Long100() + "\r\nFILES=30\r\n",
     "DEVICE=HIMEM.SYS\r\n" + Long100().substr(0, 79) + "FILES=30\r\n"},
    {"NUL bytes in a line are copied with the rest of it",
     std::string("FILES=30\0\0tail\r\nREM \0\r\nBUFFERS=9\r\n", 34),
     "DEVICE=HIMEM.SYS\r\n" + std::string("FILES=30\0\0tail\r\nREM \0\r\nBUFFERS=9\r\n", 34)},
    {"a HIMEM after a NUL byte still drops its piece",
     std::string("DEVICE=\0HIMEM.SYS\r\nFILES=30\r\n", 29), "DEVICE=HIMEM.SYS\r\nFILES=30\r\n"},
};

TEST(AddHimemLine, PutsTheDriverLineFirstAndDropsTheOldOnes) {
  for (const HimemCase& c : kHimemCases) {
    ASSERT_EQ(Long100().size(), 100u);
    TempMachine m;
    m.WriteFile("A:\\CONFIG.SYS", c.config);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([] {
      ProgramDrive = 'A';
      AddHimemLine();
    });
    EXPECT_EQ(m.ReadFile("A:\\CONFIG.SYS"), c.expected) << c.what;
    EXPECT_FALSE(m.Exists("A:\\CONFIG.TMP")) << c.what;
    EXPECT_FALSE(m.Exists("A:\\CONFIG.$$$")) << c.what;
    EXPECT_TRUE(HasLine(pc->TraceLines(), "exec move A:\\CONFIG.TMP A:\\CONFIG.SYS > NUL"))
        << c.what;
  }
}

TEST(AddHimemLine, EditsAReadOnlyConfigSysOfTheProgramDrive) {
  TempMachine m;
  m.WriteFile("C:\\CONFIG.SYS", "FILES=30\r\n");
  m.SetAttributes("C:\\CONFIG.SYS", 0x21);
  m.WriteFile("A:\\CONFIG.SYS", "FILES=40\r\n");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([] {
    ProgramDrive = 'C';
    AddHimemLine();
  });
  EXPECT_EQ(m.ReadFile("C:\\CONFIG.SYS"), "DEVICE=HIMEM.SYS\r\nFILES=30\r\n");
  EXPECT_EQ(m.ReadFile("A:\\CONFIG.SYS"), "FILES=40\r\n");
}

TEST(AddHimemLine, NeverLeavesTheDriveWithoutItsConfigSys) {
  // No CONFIG.SYS: nothing to edit, none is made; the temporary file is
  // left behind, empty.
  {
    TempMachine m;
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([] {
      ProgramDrive = 'A';
      AddHimemLine();
    });
    EXPECT_FALSE(m.Exists("A:\\CONFIG.SYS"));
    bool tempExists = false;
    EXPECT_EQ(m.ReadFile("A:\\CONFIG.TMP", &tempExists), "");
    EXPECT_TRUE(tempExists);
  }
  // A diskette that fills up while CONFIG.TMP is written: CONFIG.SYS stays
  // as it was.
  {
    TempMachine m;
    m.Drive('A', "floppy", "free=30");
    const std::string config = "REM " + std::string(200, 'r') + "\r\nFILES=30\r\n";
    m.WriteFile("A:\\CONFIG.SYS", config);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([] {
      ProgramDrive = 'A';
      AddHimemLine();
    });
    EXPECT_EQ(m.ReadFile("A:\\CONFIG.SYS"), config);
    EXPECT_FALSE(m.Exists("A:\\CONFIG.TMP"));
    EXPECT_FALSE(m.Exists("A:\\CONFIG.$$$"));
  }
  // A write-protected diskette: CONFIG.TMP cannot be made, nothing changes.
  {
    TempMachine m;
    m.Drive('A', "floppy", "readonly");
    m.WriteFile("A:\\CONFIG.SYS", "FILES=30\r\n");
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([] {
      ProgramDrive = 'A';
      AddHimemLine();
    });
    EXPECT_EQ(m.ReadFile("A:\\CONFIG.SYS"), "FILES=30\r\n");
  }
}

TEST(ReplaceWithNewFile, KeepsTheTargetWhenTheNewFileCannotTakeItsName) {
  TempMachine m;
  m.WriteFile("C:\\MSDOS.SYS", "present");
  m.SetAttributes("C:\\MSDOS.SYS", 0x07);
  m.WriteFile("C:\\NEW.TMP", "new");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int missing = -1, replaced = -1;
  pc->Run([&] { missing = ReplaceWithNewFile("C:\\GONE.TMP", "C:\\MSDOS.SYS"); });
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), "present");
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x07);
  EXPECT_FALSE(m.Exists("C:\\MSDOS.$$$"));

  pc = m.Boot();
  pc->Run([&] { replaced = ReplaceWithNewFile("C:\\NEW.TMP", "C:\\MSDOS.SYS"); });
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), "new");
  EXPECT_FALSE(m.Exists("C:\\NEW.TMP"));
  EXPECT_FALSE(m.Exists("C:\\MSDOS.$$$"));
}

// What a run cut off in the middle of a replacement leaves, and what the
// next run makes of it: the name free and the file kept (before the new
// file took the name) gets the file back; the new file in place beside the
// kept one (after) loses the kept one; a kept file alone beside nothing of
// its stem's kind stays.
TEST(RecoverSetAside, PutsBackOrDropsWhatACutLeft) {
  const struct {
    bool present, kept;
    int result;
    const char* content;  // of C:\MSDOS.SYS afterwards; nullptr: missing
    bool keptAfter;
  } cases[] = {
      {false, true, 1, "old", false},
      {true, true, 2, "new", false},
      {true, false, 0, "new", false},
      {false, false, 0, nullptr, false},
  };
  for (const auto& c : cases) {
    TempMachine m;
    if (c.present) m.WriteFile("C:\\MSDOS.SYS", "new");
    if (c.kept) {
      m.WriteFile("C:\\MSDOS.$$$", "old");
      m.SetAttributes("C:\\MSDOS.$$$", 0x06);  // as set aside: read-only cleared
    }
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    int result = -1;
    pc->Run([&] { result = RecoverSetAside("C:\\MSDOS.SYS"); });
    SCOPED_TRACE(std::string(c.present ? "present" : "missing") + (c.kept ? ", kept" : ""));
    EXPECT_EQ(result, c.result);
    if (c.content == nullptr) EXPECT_FALSE(m.Exists("C:\\MSDOS.SYS"));
    else EXPECT_EQ(m.ReadFile("C:\\MSDOS.SYS"), c.content);
    EXPECT_EQ(m.Exists("C:\\MSDOS.$$$"), c.keptAfter);
  }
}

// The product directory builds the SCANDISK and scanner command lines: one
// that is not a single plain word runs neither. The separators, the switch
// character and the empty directory were let through before.
TEST(RunScandisk, RunsOnlyForAProductDirectoryThatIsOneWord) {
  const struct {
    const char* productDir;
    bool runs;
  } cases[] = {
      {"C:\\MEDIC", true},   {"C:\\MED IC", false}, {"C:\\MED,IC", false},
      {"C:\\MED=IC", false}, {"C:/MEDIC", false},    {"", false},
  };
  for (const auto& c : cases) {
    TempMachine m;
    InstallDriverFixture(m);
    m.WriteFile(std::string(c.productDir).empty() ? "C:\\AV\\BUGHUNT.EXE"
                                                  : "C:\\MEDIC\\AV\\BUGHUNT.EXE",
                "MZ");
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([&] {
      SetDriverGlobals();
      snprintf(ProductDir, sizeof ProductDir, "%s", c.productDir);
      RunScandisk();
      RunVirusScan();
    });
    size_t runs = 0;
    for (const std::string& line : pc->TraceLines())
      if (line.rfind("exec ", 0) == 0 &&
          (line.find("SCANDISK") != std::string::npos ||
           line.find("BUGHUNT /V") != std::string::npos))
        ++runs;
    EXPECT_EQ(runs, c.runs ? 2u : 0u) << "'" << c.productDir << "'";
  }
}

}  // namespace

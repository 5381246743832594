// What the next Windows start finds, on small machines: the WIN.INI Run
// entry and the settings of MEDICBOX.INI.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "console/progress.h"
#include "driver/settings.h"
#include "driver_fixture.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

// --------------------------------------------------------- WIN.INI Run

struct RunCase {
  const char* what;
  std::string winIni;
  std::string expected;
};

// AddRunEntry is given no path, so this has to agree with the machine that the fixture and
// SetDriverGlobals set up. It stands above the tables because they join it into their strings
// while the globals of this file are built in order.
const std::string kProgram = "C:\\MEDIC\\WELLNESS.EXE";

// The key keeps its own letters, and the program goes behind the present value with one blank
// between. In the last row run= and 240 letters make 244 characters; a blank and the 21 of the
// program would bring them to 266, past 259, so nothing is added.
const RunCase kRunCases[] = {
    {"empty value: a blank and the program, right under the header",
     "[windows]\r\nload=\r\nrun=\r\n[Desktop]\r\n",
     "[windows]\r\nrun= " + kProgram + "\r\nload=\r\n[Desktop]\r\n"},
    {"existing programs stay in front",
     "[Windows]\r\nRun=A.EXE B.EXE\r\n",
     "[Windows]\r\nRun=A.EXE B.EXE " + kProgram + "\r\n"},
    {"the program already named: named once more",
     "[windows]\r\nrun= " + kProgram + "\r\n",
     "[windows]\r\nrun= " + kProgram + " " + kProgram + "\r\n"},
    {"no Run line: a new one", "[windows]\r\nload=\r\n",
     "[windows]\r\nRun=" + kProgram + "\r\nload=\r\n"},
    {"last line without CR LF keeps its last character", "[windows]\r\nrun=X.EXE",
     "[windows]\r\nrun=X.EXE " + kProgram + "\r\n"},
    {"a line that would pass 259 characters is left as it is",
     "[windows]\r\nrun=" + std::string(240, 'P') + "\r\n",
     "[windows]\r\nrun=" + std::string(240, 'P') + "\r\n"},
};

// Runs AddRunEntry on a machine whose WIN.INI is winIni; the file after it.
std::string AfterAddRunEntry(const std::string& winIni, int16_t marksPending) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\WINDOWS\\WIN.INI", winIni);
  auto pc = m.Boot();
  // This text equals no expected WIN.INI, so a failed boot ends as a failed comparison and not as
  // a call through a null pointer.
  if (!pc) return "(no machine)";
  pc->Run([marksPending] {
    SetDriverGlobals();
    // Set after SetDriverGlobals, so AddRunEntry sees the row's value whatever that call leaves
    // here.
    MarksPendingAtStart = marksPending;
    AddRunEntry();
  });
  return m.ReadFile("C:\\WINDOWS\\WIN.INI");
}

TEST(AddRunEntry, AppendsTheWindowsSideProgramToTheRunLine) {
  for (const RunCase& c : kRunCases) EXPECT_EQ(AfterAddRunEntry(c.winIni, 0), c.expected) << c.what;
}

// A run that finishes the marks of a run cut off while writing them: the
// cut run may have named the program already.
const RunCase kPendingRunCases[] = {
    {"the program already named: the line stays as it is",
     "[windows]\r\nrun= " + kProgram + "\r\n",
     "[windows]\r\nrun= " + kProgram + "\r\n"},
    {"named among others, in other letters: the line stays as it is",
     "[windows]\r\nrun=A.EXE c:\\medic\\wellness.exe B.EXE\r\n",
     "[windows]\r\nrun=A.EXE c:\\medic\\wellness.exe B.EXE\r\n"},
    {"a longer name that ends in the program's is no match",
     "[windows]\r\nrun=X" + kProgram + "\r\n",
     "[windows]\r\nrun=X" + kProgram + " " + kProgram + "\r\n"},
    {"not named yet: appended",
     "[Windows]\r\nRun=A.EXE\r\n",
     "[Windows]\r\nRun=A.EXE " + kProgram + "\r\n"},
};

// With 1 pending, the program is looked for in the line before it is added. The first row is the
// input that kRunCases, with 0 pending, expects to end up named twice. The match ignores letter
// case but takes whole words: an X in front of the path makes it another program.
TEST(AddRunEntry, AfterACutWhileWritingTheMarksTheProgramIsNotNamedTwice) {
  for (const RunCase& c : kPendingRunCases)
    EXPECT_EQ(AfterAddRunEntry(c.winIni, 1), c.expected) << c.what;
}

// ------------------------------------------------------ MEDICBOX.INI

struct UsedCase {
  const char* line;  // the EDiskUsed line, "" for none
  int result;
  int value;
};

// Just 1 and 2 are accepted, and what follows that character is ignored, so 12 gives 1. The
// refused rows expect both the result and the value to be 0.
const UsedCase kUsedCases[] = {
    {"EDiskUsed=1\r\n", 1, 1}, {"EDiskUsed=2\r\n", 1, 2}, {"EDiskUsed=12\r\n", 1, 1},
    {"EDiskUsed=0\r\n", 0, 0}, {"EDiskUsed=3\r\n", 0, 0}, {"EDiskUsed=\r\n", 0, 0},
    {"EDiskUsed 1\r\n", 0, 0}, {"", 0, 0},
};

TEST(ReadEDiskUsed, OnlyTheFirstCharacterAfterTheEqualsSignCounts) {
  for (const UsedCase& c : kUsedCases) {
    TempMachine m;
    InstallDriverFixture(m);
    m.WriteFile("C:\\WINDOWS\\MEDICBOX.INI",
                std::string("[Setup]\r\nMedicBoxDir=C:\\MEDIC\r\n") + c.line);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    // Starts at -1, so an expected 0 proves that ReadEDiskUsed stores a value on failure too.
    int16_t value = -1;
    int result = -1;
    pc->Run([&] {
      SetDriverGlobals();
      result = ReadEDiskUsed(&value);
    });
    EXPECT_EQ(result, c.result) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

TEST(WriteEDiskUsed, ReplacesOrInsertsTheLineAndClearsTheMarker) {
  TempMachine m;
  InstallDriverFixture(m);
  m.WriteFile("C:\\WINDOWS\\MEDICBOX.INI", "[Setup]\r\nMedicBoxDir=C:\\MEDIC\r\n");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int first = -1;
  pc->Run([&] {
    SetDriverGlobals();
    // Made before the write, so that finding it afterwards shows that writing 0 does not delete
    // it.
    CreateWnBootNgMarker();
    first = WriteEDiskUsed(0);
  });
  EXPECT_EQ(first, 1);
  // Inserted under the header, ended by LF alone; 0 leaves the marker.
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\MEDICBOX.INI"),
            "[Setup]\r\nEDiskUsed=0\nMedicBoxDir=C:\\MEDIC\r\n");
  EXPECT_TRUE(m.Exists("C:\\WINDOWS\\WNBOOTNG.STS"));
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\WNBOOTNG.STS"), "");

  // The disk of m outlives the boot: this run finds the EDiskUsed=0 line, ended by LF alone, and
  // has to replace it instead of inserting a second one.
  pc = m.Boot();
  pc->Run([] {
    SetDriverGlobals();
    WriteEDiskUsed(2);
  });
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\MEDICBOX.INI"),
            "[Setup]\r\nEDiskUsed=2\nMedicBoxDir=C:\\MEDIC\r\n");
  EXPECT_FALSE(m.Exists("C:\\WINDOWS\\WNBOOTNG.STS"));

  // Without a [Setup] header nothing can be written.
  m.WriteFile("C:\\WINDOWS\\MEDICBOX.INI", "MedicBoxDir=C:\\MEDIC\r\n");
  pc = m.Boot();
  int headerless = -1;
  pc->Run([&] {
    SetDriverGlobals();
    headerless = WriteEDiskUsed(1);
  });
  EXPECT_EQ(headerless, 0);
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\MEDICBOX.INI"), "MedicBoxDir=C:\\MEDIC\r\n");
}

}  // namespace

// Finding the Windows directory on machines laid out by the tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/name_rules.h"
#include "base/windows_dir.h"
#include "platform/pc.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

// The four things that make a directory the Windows directory.
void PutWindows(TempMachine& m, const std::string& directory) {
  // The directory is passed without a trailing backslash. "C:" therefore stands for the root, as
  // "C:" + "\\WIN.COM" gives C:\WIN.COM. The cases for incomplete directories write their files
  // one by one instead of calling this.
  m.WriteFile(directory + "\\WIN.COM", "MZ");
  m.WriteFile(directory + "\\WIN.INI", "[windows]\r\n");
  m.WriteFile(directory + "\\SYSTEM.INI", "[boot]\r\n");
  m.MakeDirectory(directory + "\\SYSTEM");
}

// The -1 values stand for a machine that did not boot or a search that did not return; they differ
// from each value the tests expect.
struct Outcome {
  int16_t result = -1;
  std::string windowsDir;
  int16_t found = -1;
  int currentDrive = -1;  // after the search, 0 = A:
};

Outcome Find(TempMachine& m) {
  Outcome outcome;
  auto pc = m.Boot();
  if (!pc) return outcome;
  // The search leaves its answer in the globals WindowsDir and WindowsDirFound, which outlive the
  // machine. Without the reset a directory found in an earlier case would still stand in the next.
  ResetRescueState();
  pc->Run([&] {
    outcome.result = FindWindowsDir();
    // The drive is asked for inside the same run, directly after the search, since it is state of
    // the running machine.
    outcome.currentDrive = DosGetCurrentDrive();
  });
  outcome.windowsDir = WindowsDir;
  outcome.found = WindowsDirFound;
  return outcome;
}

// The layout function works on the machine before it boots, so drives and files are complete when
// the search starts.
struct FindCase {
  const char* name;
  std::function<void(TempMachine&)> layout;
  const char* expected;  // "" when nothing is found
};

TEST(FindWindowsDir, Layouts) {
  const std::vector<FindCase> cases = {
      {"C:\\WINDOWS", [](TempMachine& m) { PutWindows(m, "C:\\WINDOWS"); }, "C:\\WINDOWS"},
      {"the root of D: with none on C:",
       [](TempMachine& m) {
         // A directory found in a root is reported as "D:", without a backslash, so callers can
         // append "\\name" to it as to any other result. C:\DOS gives the search something to walk
         // through on C: first.
         m.Drive('D', "d");
         m.MakeDirectory("C:\\DOS");
         PutWindows(m, "D:");
       },
       "D:"},
      {"WIN.COM and WIN.INI without SYSTEM.INI is passed over",
       [](TempMachine& m) {
         // AAA comes before WINDOWS in the walk, so the search has to look at the incomplete
         // directory and then go on.
         m.WriteFile("C:\\AAA\\WIN.COM", "MZ");
         m.WriteFile("C:\\AAA\\WIN.INI", "");
         m.MakeDirectory("C:\\AAA\\SYSTEM");
         PutWindows(m, "C:\\WINDOWS");
       },
       "C:\\WINDOWS"},
      {"no SYSTEM entry: passed over",
       [](TempMachine& m) {
         // The counterpart of the case above: the three files are there and just SYSTEM is absent.
         m.WriteFile("C:\\AAA\\WIN.COM", "MZ");
         m.WriteFile("C:\\AAA\\WIN.INI", "");
         m.WriteFile("C:\\AAA\\SYSTEM.INI", "");
         PutWindows(m, "C:\\WINDOWS");
       },
       "C:\\WINDOWS"},
      {"hidden and read-only start files count",
       [](TempMachine& m) {
         PutWindows(m, "C:\\WIN");
         // 0x27 has the read-only, hidden and system bits, 0x23 the first two. A DOS file search
         // returns hidden and system files only when asked for them, so a plain search would miss
         // this directory.
         m.SetAttributes("C:\\WIN\\WIN.COM", 0x27);
         m.SetAttributes("C:\\WIN\\WIN.INI", 0x23);
       },
       "C:\\WIN"},
      {"depth first: a nested candidate met earlier wins",
       [](TempMachine& m) {
         // A search level by level would meet C:\BETA first, on level 1; the expected result lies
         // on level 3.
         PutWindows(m, "C:\\ALPHA\\NESTED\\WIN95");
         PutWindows(m, "C:\\BETA");
       },
       "C:\\ALPHA\\NESTED\\WIN95"},
      {"directory order: AWIN comes before the root's WIN.COM",
       [](TempMachine& m) {
         // Files and subdirectories of the root are handled in one pass in directory order. AWIN
         // is entered before the pass reaches the root's own WIN.COM; in the next case ZWIN comes
         // behind it and the root wins.
         PutWindows(m, "C:");
         PutWindows(m, "C:\\AWIN");
       },
       "C:\\AWIN"},
      {"directory order: the root's WIN.COM comes before ZWIN",
       [](TempMachine& m) {
         PutWindows(m, "C:");
         PutWindows(m, "C:\\ZWIN");
       },
       "C:"},
      {"a network drive is never searched",
       [](TempMachine& m) {
         // The complete copy on D: would be taken if that drive were searched. The second one on
         // E: shows that the drive is skipped and does not end the search.
         m.Drive('D', "d", "network");
         PutWindows(m, "D:\\WINDOWS");
         m.Drive('E', "e");
         PutWindows(m, "E:\\WIN95");
       },
       "E:\\WIN95"},
      {"a substituted drive is never searched",
       [](TempMachine& m) {
         m.Drive('D', "d", "subst=C:\\SUB");
         m.MakeDirectory("C:\\SUB");
         PutWindows(m, "D:\\WINDOWS");
         m.Drive('E', "e");
         PutWindows(m, "E:\\WIN95");
       },
       "E:\\WIN95"},
      {"a gap in the drive letters: D: missing, E: searched",
       [](TempMachine& m) {
         m.Drive('E', "e");
         PutWindows(m, "E:\\WINDOWS");
       },
       "E:\\WINDOWS"},
      {"a drive that is not ready is skipped",
       [](TempMachine& m) {
         m.Drive('D', "d", "notready");
         PutWindows(m, "D:\\WINDOWS");
         m.Drive('E', "e");
         PutWindows(m, "E:\\WINDOWS");
       },
       "E:\\WINDOWS"},
      {"floppies are never searched",
       [](TempMachine& m) {
         PutWindows(m, "A:\\WINDOWS");
         m.Drive('B', "b");
         PutWindows(m, "B:\\WINDOWS");
       },
       ""},
      {"a drive at LASTDRIVE is searched",
       [](TempMachine& m) {
         m.Set("machine", "lastdrive", "E");
         m.Drive('E', "e");
         PutWindows(m, "E:\\WINDOWS");
       },
       "E:\\WINDOWS"},
      {"a drive beyond LASTDRIVE is not",
       [](TempMachine& m) {
         m.Set("machine", "lastdrive", "D");
         m.Drive('E', "e");
         PutWindows(m, "E:\\WINDOWS");
       },
       ""},
      {"no Windows anywhere",
       [](TempMachine& m) {
         // WIN.COM and WIN.INI lie in different directories on different drives, and such parts do
         // not add up to a find.
         m.WriteFile("C:\\DOS\\WIN.COM", "MZ");
         m.Drive('D', "d");
         m.WriteFile("D:\\GAMES\\WIN.INI", "");
       },
       ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m;
    // The current drive is set to A:, which the search does not cover. If the search changed
    // drives and did not change back, the 0 expected below would fail.
    m.Set("machine", "current", "A");
    c.layout(m);
    Outcome outcome = Find(m);
    bool expectFound = c.expected[0] != '\0';
    EXPECT_EQ(outcome.result, expectFound ? 1 : 0);
    EXPECT_EQ(outcome.found, expectFound ? 1 : 0);
    EXPECT_EQ(outcome.windowsDir, c.expected);
    EXPECT_EQ(outcome.currentDrive, 0) << "the current drive is restored";
  }
}

// The walk goes 32 levels below the root and no further.
TEST(FindWindowsDir, DepthBound) {
  // The two values sit on either side of the bound. Each level adds "\\A", so the path at depth 32
  // has 2 + 64 = 66 characters, and the level count rather than the path length is what stops
  // depth 33.
  for (int depth : {32, 33}) {
    SCOPED_TRACE(depth);
    TempMachine m;
    std::string directory = "C:";
    for (int i = 0; i < depth; ++i) directory += "\\A";
    PutWindows(m, directory);
    Outcome outcome = Find(m);
    EXPECT_EQ(outcome.result, depth <= 32 ? 1 : 0);
    EXPECT_EQ(outcome.windowsDir, depth <= 32 ? directory : "");
    // 2 is C:, the drive this machine starts on, as the test sets no other.
    EXPECT_EQ(outcome.currentDrive, 2);
  }
}

TEST(FindWindowsDir, ASecondCallKeepsTheDirectory) {
  TempMachine m;
  PutWindows(m, "C:\\WINDOWS");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  // There is one reset for both calls, so the second starts with the globals the first has filled.
  // It must report 1 again and leave the path neither cleared nor extended.
  ResetRescueState();
  int16_t first = 0, second = 0;
  pc->Run([&] {
    first = FindWindowsDir();
    second = FindWindowsDir();
  });
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  EXPECT_STREQ(WindowsDir, "C:\\WINDOWS");
}

TEST(SearchWindowsDir, SearchesBelowThePatternOnlyAndKeepsTheStar) {
  TempMachine m;
  PutWindows(m, "C:\\A\\WINDOWS");
  PutWindows(m, "C:\\B\\WINDOWS");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  ResetRescueState();
  int16_t result = 0;
  // C:\A\WINDOWS would come first in a walk of the whole drive, so finding the one under B shows
  // that the walk stays below the given pattern. The result still ends in "\\*.*"; FindWindowsDir
  // delivers its directory without that tail, so a direct caller has to expect it.
  pc->Run([&] { result = SearchWindowsDir("C:\\B\\*.*"); });
  EXPECT_EQ(result, 1);
  EXPECT_STREQ(WindowsDir, "C:\\B\\WINDOWS\\*.*");
}

}  // namespace

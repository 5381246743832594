// The shared rules for names and paths: letters, command words, the path
// joiners and truenames.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/name_rules.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

// One rule for every word of a command line (EXTRACT, SCANDISK, the
// scanner, MOVE). The rows marked "refused now" were accepted by the rule
// EXTRACT and SCANDISK lines once used: an empty word, argument separators,
// wildcards and a switch character.
TEST(NameRules, CommandWordsArePlainNonEmptyWords) {
  struct Case {
    const char* text;
    int16_t expected;
  } cases[] = {
      {"C:\\MEDIC\\EDISK", 1}, {"A:\\WIN95_03.CAB", 1}, {"E:\\WIN95", 1}, {"C:\\PRO~1\\$X!.#", 1},
      {"C:\\A B", 0},          {"C:\\A\tB", 0},         {"C:\\\"A\"", 0}, {"C:\\A>NUL", 0},
      {"C:\\A<B", 0},          {"C:\\A|DEL", 0},        {"", 0},  // refused now
      {"C:\\A,B", 0},                                             // refused now
      {"C:\\A;C:\\", 0},                                          // refused now
      {"C:\\A=B", 0},                                             // refused now
      {"C:\\A+B", 0},                                             // refused now
      {"C:\\*.*", 0},                                             // refused now
      {"C:\\A?", 0},                                              // refused now
      {"C:/MEDIC", 0},                                            // refused now
  };
  for (const Case& c : cases) EXPECT_EQ(IsCommandWord(c.text), c.expected) << "'" << c.text << "'";
}

TEST(NameRules, FoldAtoZOnly) {
  EXPECT_EQ(SameTextIgnoringCase("win.com", "WIN.COM"), 1);
  EXPECT_EQ(SameTextIgnoringCase("WIN.COM", "WIN.COMX"), 0);
  EXPECT_EQ(SameTextIgnoringCase("\x84", "\x8E"), 0);
  EXPECT_EQ(SameTextIgnoringCase("[", "{"), 0);  // 5Bh is not 7Bh folded
  EXPECT_EQ(BeginsWithIgnoringCase("RunOnce=", "run"), 1);
  EXPECT_EQ(BeginsWithIgnoringCase("Ru", "run"), 0);
  char out[260];
  EXPECT_EQ(BuildPath(out, "C:\\WINDOWS", "WIN.INI"), 1);
  EXPECT_STREQ(out, "C:\\WINDOWS\\WIN.INI");
  std::string dir(254, 'D');
  EXPECT_EQ(BuildPath(out, dir.c_str(), "ABCD"), 1);   // 259 characters
  EXPECT_EQ(BuildPath(out, dir.c_str(), "ABCDE"), 0);  // 260: no room
}

TEST(PathServices, SiblingAndSubdirPatterns) {
  struct Case {
    const char* path;
    const char* name;
    const char* sibling;
    const char* subdir;
  };
  const Case cases[] = {
      {"C:\\WINDOWS\\*.*", "WIN.INI", "C:\\WINDOWS\\WIN.INI", "C:\\WINDOWS\\WIN.INI\\*.*"},
      {"C:\\*.*", "WINDOWS", "C:\\WINDOWS", "C:\\WINDOWS\\*.*"},
      {"C:*.*", "X", "C:X", "C:X\\*.*"},
      {"*.*", "X", "X", "X\\*.*"},
      {"C:\\A\\B\\", "C", "C:\\A\\B\\C", "C:\\A\\B\\C\\*.*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[260];
    EXPECT_EQ(SiblingPath(c.path, c.name, out), 1);
    EXPECT_STREQ(out, c.sibling);
    EXPECT_EQ(SubdirPattern(c.path, out, c.name), 1);
    EXPECT_STREQ(out, c.subdir);
  }
  // The result may replace its own input.
  char pattern[260] = "C:\\*.*";
  EXPECT_EQ(SubdirPattern(pattern, pattern, "WINDOWS"), 1);
  EXPECT_STREQ(pattern, "C:\\WINDOWS\\*.*");
  // 259 characters fit, 260 do not; out is left alone then.
  std::string directory = "C:\\" + std::string(250, 'D') + "\\*.*";
  char out[260] = "untouched";
  EXPECT_EQ(SubdirPattern(directory.c_str(), out, "ABC"), 0);  // 261
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(SiblingPath(directory.c_str(), "ABCDE", out), 1);  // 259
  EXPECT_EQ(std::string(out).size(), 259u);
  EXPECT_EQ(SiblingPath(directory.c_str(), "ABCDEF", out), 0);
}

TEST(CanonicalPath, TruenamesOfLocalNetworkAndSubstitutedDrives) {
  TempMachine m;
  m.MakeDirectory("C:\\WINDOWS");
  m.MakeDirectory("C:\\SUB");
  m.Drive('D', "d", "network");
  m.Drive('E', "e", "subst=C:\\SUB");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  char local[260] = "", network[260] = "", subst[260] = "";
  int16_t ok[4] = {};
  pc->Run([&] {
    ok[0] = CanonicalPath("c:\\windows\\win.ini", local);
    ok[1] = CanonicalPath("D:\\*.*", network);
    ok[2] = CanonicalPath("E:\\*.*", subst);
    char none[260];
    ok[3] = CanonicalPath("Q:\\*.*", none);
  });
  EXPECT_EQ(ok[0], 1);
  EXPECT_STREQ(local, "C:\\WINDOWS\\WIN.INI");
  EXPECT_EQ(ok[1], 1);
  EXPECT_EQ(std::string(network).substr(0, 2), "\\\\");
  EXPECT_EQ(ok[2], 1);
  EXPECT_EQ(subst[0], 'C');
  EXPECT_EQ(ok[3], 0);
}

}  // namespace

// Profile files on real files of a temporary machine: the entry reader's
// matching rules and the rewrites through TMP.$$$.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/line_reader.h"
#include "base/name_rules.h"
#include "base/profile.h"
#include "base/file_helpers.h"
#include "platform/pc.h"
#include "support/temp_machine.h"

namespace {

// With its line end the built line is 303 bytes, more than the 260 characters that a 261-byte
// destination can take next to its NUL.
const std::string kLong300 = std::string(296, 'x');  // "Long=" + 296 = 301

// One INI file and one lookup in it. The expected line is compared only when the call reports a
// find, so its empty string in the other rows is just a filler.
struct GetLineCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  int16_t found;
  std::string line;  // what the destination holds when found
};

TEST(ProfileGetLine, MatchingRules) {
  const std::vector<GetLineCase> cases = {
      {"entry right after its header", "[Setup]\r\nEDiskUsed=1\r\n", "[Setup]", "EDiskUsed", 1,
       "EDiskUsed=1\r\n"},
      {"a key matches a longer key that begins with it: RunOnce first",
       "[windows]\r\nload=\r\nRunOnce=a.exe\r\nRun=b.exe\r\n", "[windows]", "Run", 1,
       "RunOnce=a.exe\r\n"},
      {"other letter case in header and key", "[SETUP]\r\nmedicboxdir=C:\\MB\r\n", "[Setup]",
       "MedicBoxDir", 1, "medicboxdir=C:\\MB\r\n"},
      {"header with trailing text still matches", "[Setup] ; note\r\nA=1\r\n", "[Setup]", "A", 1,
       "A=1\r\n"},
      {"entry in the next section is not found", "[Setup]\r\nOther=1\r\n[Later]\r\nEDiskUsed=2\r\n",
       "[Setup]", "EDiskUsed", 0, ""},
      {"a second section of the same name is never searched",
       "[Setup]\r\nA=1\r\n[Setup]\r\nB=2\r\n", "[Setup]", "B", 0, ""},
      {"indented header never matches", "  [Setup]\r\nEDiskUsed=1\r\n", "[Setup]", "EDiskUsed", 0,
       ""},
      {"indented entry never matches", "[Setup]\r\n EDiskUsed=1\r\n", "[Setup]", "EDiskUsed", 0,
       ""},
      {"entry on a last line without line feed", "[Setup]\r\nEDiskUsed=3", "[Setup]", "EDiskUsed",
       1, "EDiskUsed=3"},
      {"a line of 301 characters: its first 260", "[Setup]\r\nLong=" + kLong300 + "\r\n", "[Setup]",
       "Long", 1, ("Long=" + kLong300).substr(0, 260)},
      {"only A-Z fold: CP437 a-umlaut is not A-umlaut", "[Setup]\r\n\x84x=1\r\n", "[Setup]",
       "\x8EX", 0, ""},
      {"no section at all", "A=1\r\n", "[Setup]", "A", 0, ""},
  };
  // Each case gets a file of its own, CASE0.INI and up, written before the boot, so one booted
  // machine serves the whole table and no case sees another's content.
  TempMachine m;
  for (size_t i = 0; i < cases.size(); ++i)
    m.WriteFile("C:\\P\\CASE" + std::to_string(i) + ".INI", cases[i].content);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].name);
      char destination[261];
      // The 'z' fill makes a missing terminator show: the comparison below reads up to the first
      // NUL, and would run on into the fill if the call had not written one.
      memset(destination, 'z', sizeof destination);
      std::string file = "CASE" + std::to_string(i) + ".INI";
      int16_t found = ProfileGetLine("C:\\P", file.c_str(), cases[i].section, cases[i].key,
                                     destination, sizeof destination);
      EXPECT_EQ(found, cases[i].found);
      if (found) {
        EXPECT_EQ(std::string(destination), cases[i].line);
      }
    }
  });
  // A lookup that finds nothing in an existing file is silent; the perror line belongs to a file
  // that cannot be opened.
  EXPECT_EQ(pc->Stderr(), "");
}

TEST(ProfileGetLine, CopiesAtMostSizeMinusOneAndZeroFillsTheRest) {
  TempMachine m;
  m.WriteFile("C:\\P\\A.INI", "[Setup]\r\nEDiskUsed=1\r\n");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  char destination[8];
  memset(destination, 'z', sizeof destination);
  int16_t found = 0;
  // The size passed is 6 although the array has 8 bytes, so the two bytes behind it can show an
  // overrun. Five characters and a NUL fit: "EDiskUsed=1" is cut to "EDisk". The key is itself
  // just the beginning of the entry's name, which is enough to match.
  pc->Run([&] { found = ProfileGetLine("C:\\P", "A.INI", "[Setup]", "EDisk", destination, 6); });
  EXPECT_EQ(found, 1);
  // The explicit length 6 brings the NUL at index 5 into the comparison; a string built without it
  // would end before that byte.
  EXPECT_EQ(std::string(destination, 6), std::string("EDisk\0", 6));
  EXPECT_EQ(destination[6], 'z');  // nothing past the given size
}

TEST(ProfileGetLine, MissingFileOrOverlongPathWritesThePerrorLine) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  // The directory has 3 + 250 = 253 characters; with a backslash and the 12 of MEDICBOX.INI the
  // path comes to 266.
  std::string longDirectory = "C:\\" + std::string(250, 'D');
  // 9 is neither result of the lookup, so a 0 below proves that the call returned it.
  int16_t missing = 9;
  int16_t overlong = 9;
  pc->Run([&] {
    char destination[261];
    missing = ProfileGetLine("C:\\NOWHERE", "MEDICBOX.INI", "[Setup]", "A", destination,
                             sizeof destination);
    overlong = ProfileGetLine(longDirectory.c_str(), "MEDICBOX.INI", "[Setup]", "A", destination,
                              sizeof destination);
  });
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(overlong, 0);
  std::string err = pc->Stderr();
  std::string line = "open failed : No such file or directory";
  // Both calls write the same text, so the second search starts behind the first match. Finding
  // the line twice shows that the overlong path was reported too, not just the missing file.
  size_t first = err.find(line);
  ASSERT_NE(first, std::string::npos) << err;
  EXPECT_NE(err.find(line, first + line.size()), std::string::npos) << err;
}

// ------------------------------------------------------------- rewrites

class ProfileRewrite : public ::testing::Test {
 protected:
  // Runs the rewrite on C:\WINDOWS\<name> holding content; returns its
  // result.
  int16_t Run(const std::string& content, const std::function<int16_t()>& rewrite,
              uint8_t attributes = 0x20) {
    // The order matters: the attributes need an existing file, and both must be in place before
    // the machine boots. The results -99 (no boot) and -98 (the rewrite did not return) match
    // neither 0 nor 1, so a test that compares the result fails in both cases. The machine is a
    // local and is gone on return, so File() reads what is left after it has ended.
    m.WriteFile(path, content);
    if (attributes != 0x20) m.SetAttributes(path, attributes);
    auto pc = m.Boot();
    if (!pc) return -99;
    int16_t result = -98;
    pc->Run([&] { result = rewrite(); });
    return result;
  }
  std::string File() { return m.ReadFile(path); }
  // Neither work file of a rewrite is left behind.
  void ExpectNoWorkFiles() {
    EXPECT_FALSE(m.Exists("C:\\WINDOWS\\TMP.$$$"));
    EXPECT_FALSE(m.Exists("C:\\WINDOWS\\MEDICBOX.$$$"));
  }

  // gtest builds a new fixture for each test, so each starts with its own temporary machine and
  // nothing carries over.
  TempMachine m;
  const std::string path = "C:\\WINDOWS\\MEDICBOX.INI";
};

// The old line is given in capitals and still matches, because letter case is ignored for it as it
// is for the header. The new line goes in once, right behind the first [Setup]. The old one is
// dropped there, in [setup] and in the last [Setup], while the equal line under [Other] stays. The
// new text is written as passed, with its bare line feed.
TEST_F(ProfileRewrite, ReplaceDropsTheOldLineInEverySectionOfThatNameOnly) {
  std::string before =
      "[Setup]\r\nEDiskUsed=1\r\nMedicBoxDir=C:\\MB\r\n"
      "[Other]\r\nEDiskUsed=1\r\n"
      "[setup]\r\nediskused=1\r\n"
      "[Setup]\r\nEDiskUsed=1\r\n";
  int16_t result = Run(before, [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDISKUSED=1\r\n",
                              "EDiskUsed=2\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(),
            "[Setup]\r\nEDiskUsed=2\nMedicBoxDir=C:\\MB\r\n"
            "[Other]\r\nEDiskUsed=1\r\n"
            "[setup]\r\n"
            "[Setup]\r\n");
  ExpectNoWorkFiles();
}

// The old line is compared as a whole, line end included. "EDiskUsed=1\n" equals neither
// "EDiskUsed=1\r\n" nor "EDiskUsed=10\r\n", so both stay and the new line is still inserted with
// result 1. A caller must therefore pass the old line with the line end it has in the file.
TEST_F(ProfileRewrite, ReplaceDropsOnlyTheWholeLineTerminatorIncluded) {
  std::string before = "[Setup]\r\nEDiskUsed=1\r\nEDiskUsed=10\r\n";
  int16_t result = Run(before, [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\n",
                              "EDiskUsed=2\n");
  });
  EXPECT_EQ(result, 1);
  // The header "[Setup]\r\n" takes 9 bytes, so substr(9) is the untouched rest of the file behind
  // it.
  EXPECT_EQ(File(), "[Setup]\r\nEDiskUsed=2\n" + before.substr(9));
}

// [SETUP] matches without regard to case and comes first, so it gets the text; the later [Setup]
// stays as it is, although its spelling is the exact one.
TEST_F(ProfileRewrite, InsertPutsTheTextFirstInTheFirstMatchingSection) {
  std::string before = "[Other]\r\nA=1\r\n[SETUP]\r\nMedicBoxDir=C:\\MB\r\n[Setup]\r\nB=2\r\n";
  int16_t result = Run(before, [] {
    return ProfileInsertLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=0\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(),
            "[Other]\r\nA=1\r\n[SETUP]\r\nEDiskUsed=0\n"
            "MedicBoxDir=C:\\MB\r\n[Setup]\r\nB=2\r\n");
  ExpectNoWorkFiles();
}

// Insert adds to a section that exists and does not create one. The result 0 tells the caller that
// nothing was written.
TEST_F(ProfileRewrite, InsertWithoutTheSectionFailsAndChangesNothing) {
  std::string before = "[Other]\r\nA=1\r\n";
  int16_t result = Run(before, [] {
    return ProfileInsertLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=0\r\n");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(File(), before);
  ExpectNoWorkFiles();
}

// The header here has no line feed. Without the added "\r\n" the entry would be glued to it as
// "[Setup]EDiskUsed=0", and both header and entry would be lost to later lookups.
TEST_F(ProfileRewrite, InsertAfterAHeaderThatEndsTheFileBreaksTheLine) {
  int16_t result = Run("[Other]\r\nA=1\r\n[Setup]", [] {
    return ProfileInsertLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=0\r\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Other]\r\nA=1\r\n[Setup]\r\nEDiskUsed=0\r\n");
}

// 0x27 is read-only (1), hidden (2), system (4) and archive (0x20). The rewrite has to get past
// the read-only bit, and the new file does not take over the old attributes.
TEST_F(ProfileRewrite, ReplaceOnAReadOnlyFileEndsWithNormalAttributes) {
  int16_t result = Run(
      "[Setup]\r\nMedicBoxDir=C:\\MB\r\nEDiskUsed=1\r\n",
      [] {
        return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                                  "EDiskUsed=2\r\n");
      },
      0x27);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Setup]\r\nEDiskUsed=2\r\nMedicBoxDir=C:\\MB\r\n");
  // The mask 0x07 leaves the archive bit out, so the check holds whether or not the new file has
  // it set.
  EXPECT_EQ(m.Attributes(path) & 0x07, 0);
  ExpectNoWorkFiles();
}

// A rewrite may not cut what a lookup cuts: the 303-byte line is longer than the 260 characters
// ProfileGetLine returns, yet it must arrive whole. The last line keeps its missing line end, as
// nothing is added behind it.
TEST_F(ProfileRewrite, ReplaceCopiesLongLinesAndAnUnterminatedLastLine) {
  std::string longLine = "Long=" + kLong300 + "\r\n";
  int16_t result = Run("[Setup]\r\nEDiskUsed=1\r\n" + longLine + "[Other]\r\nTail=1", [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                              "EDiskUsed=2\r\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Setup]\r\nEDiskUsed=2\r\n" + longLine + "[Other]\r\nTail=1");
}

// Result 1 means that the new line is in place, not that an old one was found, so a caller can use
// replace for an entry that may not exist yet.
TEST_F(ProfileRewrite, ReplaceOfAnAbsentLineInserts) {
  int16_t result = Run("[Setup]\r\nMedicBoxDir=C:\\MB\r\n", [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                              "EDiskUsed=2\r\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Setup]\r\nEDiskUsed=2\r\nMedicBoxDir=C:\\MB\r\n");
}

// TMP.$$$ is a name the rewrite must use; a file already there is not the
// program's: it is kept aside while the rewrite needs the name and then
// stands again, byte for byte and with its attributes.
TEST_F(ProfileRewrite, AFileUnderTheTempNameIsKeptAndComesBack) {
  // The file must be there before Run boots the machine. Its attributes include read-only, hidden
  // and system, so moving it aside and back has to cope with these as well.
  m.WriteFile("C:\\WINDOWS\\TMP.$$$", "a file of the user's\r\n");
  m.SetAttributes("C:\\WINDOWS\\TMP.$$$", 0x27);
  int16_t result = Run("[Setup]\r\nEDiskUsed=1\r\n", [] {
    return ProfileInsertLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "A=1\r\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Setup]\r\nA=1\r\nEDiskUsed=1\r\n");
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\TMP.$$$"), "a file of the user's\r\n");
  EXPECT_EQ(m.Attributes("C:\\WINDOWS\\TMP.$$$"), 0x27);
  // ExpectNoWorkFiles cannot be used here, since TMP.$$$ has to exist at the end; just the other
  // work name is checked.
  EXPECT_FALSE(m.Exists("C:\\WINDOWS\\MEDICBOX.$$$"));
}

// A full disk cuts TMP.$$$ short: the file must stay as it was.
TEST_F(ProfileRewrite, AFullDiskNeverReplacesTheFileWithAShortCopy) {
  // The new content is as long as the old, 9 + 13 + 19 = 41 bytes, so with 20 free the copy stops
  // about halfway. The limit is set before Run because Run boots the machine.
  m.Drive('C', "c", "free=20");
  std::string before = "[Setup]\r\nEDiskUsed=1\r\nMedicBoxDir=C:\\MB\r\n";
  int16_t result = Run(before, [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                              "EDiskUsed=2\r\n");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(File(), before);
  ExpectNoWorkFiles();
}

// Lines that hold NUL bytes are copied whole: nothing after the NUL, nor
// the line end, is lost, so no entry runs into the next.
TEST_F(ProfileRewrite, LinesWithNulBytesAreCopiedByteForByte) {
  // The lengths 32 and 34 are counted by hand and must follow a change of the text. Without them
  // the string would end at its first NUL. For the head: 9 for the header, 12 for "MedicBoxDir=",
  // 4 + 1 + 4 for the value with its NUL, 2 for the line end.
  const std::string head("[Setup]\r\nMedicBoxDir=C:\\M\0EDIC\r\n", 32);
  const std::string tail("Version=2\0\0\r\n[Other]\r\nKey=\0\r\nlast\0", 34);
  int16_t result = Run(head + "EDiskUsed=1\r\n" + tail, [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                              "EDiskUsed=2\r\n");
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(File(), "[Setup]\r\nEDiskUsed=2\r\n" + head.substr(9) + tail);
  ExpectNoWorkFiles();
}

// A replace is one rewrite: when it cannot be finished (here the disk has
// room for a copy without the line, not for one with the new line), the old
// line is still there, never dropped with its successor missing.
TEST_F(ProfileRewrite, AReplaceThatFailsKeepsTheOldLine) {
  // The file has 11 + 64 + 11 = 86 bytes. Without the old line it is 75, which fits into 80; with
  // the 17 bytes of the new line it is 92, which does not. A replace done as a delete followed by
  // an insert would pass its first half and fail in the second, leaving neither line.
  m.Drive('C', "c", "free=80");
  std::string before = "[Windows]\r\n" + std::string(60, 'x') + "=1\r\nRun=A.EXE\r\n";
  int16_t result = Run(before, [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Windows]", "Run=A.EXE\r\n",
                              "Run=A.EXE B.EXE\r\n");
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(File(), before);
  ExpectNoWorkFiles();
}

// Whichever disk call of a replace fails, the rewrite either reports the
// new file in place or leaves the file as it was, attributes and all, and
// no work file behind.
TEST_F(ProfileRewrite, AFailedCallLeavesTheFileOrTheNewOneWhole) {
  const std::string before = "[Setup]\r\nEDiskUsed=1\r\n";
  const std::string after = "[Setup]\r\nEDiskUsed=2\r\n";
  auto replace = [] {
    return ProfileReplaceLine("C:\\WINDOWS", "MEDICBOX.INI", "[Setup]", "EDiskUsed=1\r\n",
                              "EDiskUsed=2\r\n");
  };
  // Run is not used here, since the loop below needs its own boot options. This first pass runs
  // without a failure and just counts the disk calls, which gives the range of calls to break.
  m.WriteFile(path, before);
  m.SetAttributes(path, 0x21);
  uint64_t calls = 0;
  {
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([&] { replace(); });
    calls = pc->DiskCalls();
  }
  // A count of zero would leave the loop without a single round and let the test pass unproven.
  ASSERT_GT(calls, 4u);
  for (uint64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    // A round that succeeded has changed the content and attributes, so both are set again before
    // the next one.
    m.WriteFile(path, before);
    m.SetAttributes(path, 0x21);
    // Nothing that an earlier round left under this name may reach the next boot. remove does not
    // throw when the file does not exist.
    std::filesystem::remove(m.HostPath("C:\\RESCUE.JNL"));
    vpc::BootOptions options;
    options.failAt = n;
    auto pc = m.Boot(options);
    ASSERT_TRUE(pc);
    int16_t result = -1;
    pc->Run([&] { result = replace(); });
    // A failed call need not fail the replace: result 1 is accepted if the new content is
    // complete. Any other result, including the -1 of a replace that did not return, requires the
    // old content with attributes 0x21.
    if (result == 1) {
      EXPECT_EQ(File(), after);
    } else {
      EXPECT_EQ(File(), before);
      EXPECT_EQ(m.Attributes(path), 0x21);
    }
    EXPECT_FALSE(m.Exists("C:\\WINDOWS\\TMP.$$$"));
  }
}

// The two rewrites fail for different reasons, one file missing and one drive refusing writes, and
// both give 0 with nothing on stderr. ProfileGetLine differs here: it does write a line for a
// missing file.
TEST_F(ProfileRewrite, AMissingFileOrReadOnlyDriveFailsSilently) {
  m.Drive('D', "d", "readonly");
  m.WriteFile("D:\\WIN.INI", "[windows]\r\nRun=\r\n");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t missing = 9;
  int16_t readOnlyDrive = 9;
  pc->Run([&] {
    missing = ProfileInsertLine("C:\\WINDOWS", "NONE.INI", "[Setup]", "A\r\n");
    readOnlyDrive = ProfileInsertLine("D:", "WIN.INI", "[windows]", "A\r\n");
  });
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(readOnlyDrive, 0);
  EXPECT_EQ(m.ReadFile("D:\\WIN.INI"), "[windows]\r\nRun=\r\n");
  EXPECT_EQ(pc->Stderr(), "");
}

// ---------------------------------------------------------- small pieces

TEST(TrimLeadingSpaces, RemovesBlanksOnly) {
  // Only the space character counts as a blank. A leading tab stops the trimming at once, even
  // with a space behind it, and trailing spaces stay.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   a b ", "a b "}, {"\t a", "\t a"}, {"    ", ""}, {"", ""}, {"x  ", "x  "}};
  for (const auto& [input, expected] : cases) {
    char text[32];
    // The function works in place, so each input is first copied into a writable array; the inputs
    // are far shorter than its 32 bytes.
    snprintf(text, sizeof text, "%s", input.c_str());
    TrimLeadingSpaces(text);
    EXPECT_EQ(std::string(text), expected) << "input '" << input << "'";
  }
}

}  // namespace

// Find first / next: the directory order, attribute masks, patterns, the
// volume label, invisible host names, nested and abandoned searches.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <functional>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::WriteHost;

// Every name a search returns, in order; "!" and the error when it fails.
std::vector<std::string> Find(const char* pattern, uint8_t mask) {
  std::vector<std::string> names;
  DosFindData record;
  uint16_t e = DosFindFirst(pattern, mask, &record);
  if (e != 0) return {"!" + std::to_string(e)};
  do names.push_back(record.name);
  while ((e = DosFindNext(&record)) == 0);
  EXPECT_EQ(e, DOSERR_NO_MORE_FILES);
  EXPECT_EQ(DosFindNext(&record), DOSERR_NO_MORE_FILES) << "a finished search stays finished";
  return names;
}

typedef std::vector<std::string> Names;

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.Drive('C', "c", "label=SYSTEM DISK");
    // Written out of order, in mixed case, with names DOS cannot see.
    WriteHost(m.Dir() + "/c/b.txt", "bb");
    WriteHost(m.Dir() + "/c/C", "");
    WriteHost(m.Dir() + "/c/A.TXT", "a");
    WriteHost(m.Dir() + "/c/a.txt", "other spelling");
    WriteHost(m.Dir() + "/c/LongFileName.txt", "");
    WriteHost(m.Dir() + "/c/.hidden", "");
    WriteHost(m.Dir() + "/c/H.SYS", "");
    WriteHost(m.Dir() + "/c/S.SYS", "");
    WriteHost(m.Dir() + "/c/R.SYS", "");
    WriteHost(m.Dir() + "/c/Sub/Z.TXT", "");
    WriteHost(m.Dir() + "/c/Sub/Y.DAT", "");
    WriteHost(m.Dir() + "/c/LongDirectoryName/X.TXT", "");
    m.SetAttributes("C:\\H.SYS", ATTR_HIDDEN);
    m.SetAttributes("C:\\S.SYS", ATTR_SYSTEM | ATTR_ARCHIVE);
    m.SetAttributes("C:\\R.SYS", ATTR_READONLY);
  }
  TempMachine m;
};

TEST_F(FindTest, OrderMasksAndInvisibleNames) {
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    struct Case {
      const char* pattern;
      uint8_t mask;
      Names expected;
    };
    const Case cases[] = {
        // Normal files always; read-only and archive do not hide anything.
        {"C:\\*.*", 0, {"A.TXT", "B.TXT", "C", "R.SYS"}},
        {"C:\\*.*", ATTR_HIDDEN, {"A.TXT", "B.TXT", "C", "H.SYS", "R.SYS"}},
        {"C:\\*.*", ATTR_SYSTEM, {"A.TXT", "B.TXT", "C", "R.SYS", "S.SYS"}},
        {"C:\\*.*", ATTR_DIRECTORY, {"A.TXT", "B.TXT", "C", "R.SYS", "SUB"}},
        {"C:\\*.*", 0x16, {"A.TXT", "B.TXT", "C", "H.SYS", "R.SYS", "S.SYS", "SUB"}},
        // The label comes first in the root, spelled with a dot after 8.
        {"C:\\*.*", 0x3F, {"SYSTEM D.ISK", "A.TXT", "B.TXT", "C", "H.SYS", "R.SYS", "S.SYS", "SUB"}},
        {"c:\\*.*", ATTR_LABEL, {"SYSTEM D.ISK", "A.TXT", "B.TXT", "C", "R.SYS"}},
        // "." and ".." first outside the root, with the directory bit only.
        {"C:\\SUB\\*.*", ATTR_DIRECTORY, {".", "..", "Y.DAT", "Z.TXT"}},
        {"C:\\SUB\\*.*", 0x3F, {".", "..", "Y.DAT", "Z.TXT"}},
        {"C:\\SUB\\*.*", 0, {"Y.DAT", "Z.TXT"}},
        // Patterns match DOS-style on the 8.3 name.
        {"C:\\*", 0, {"C"}},
        {"C:\\?.TXT", 0, {"A.TXT", "B.TXT"}},
        {"C:\\*.T?T", 0, {"A.TXT", "B.TXT"}},
        {"C:\\*.SYS", 0x06, {"H.SYS", "R.SYS", "S.SYS"}},
        {"C:\\a.txt", 0, {"A.TXT"}},
        {"C:\\SUB", 0, {"!18"}},
        {"C:\\SUB", ATTR_DIRECTORY, {"SUB"}},
        {"C:\\SUB\\Y.*", 0, {"Y.DAT"}},
        {"C:\\LONGFILENAME.TXT", 0x3F, {"!18"}},
        {"C:\\NONE.*", 0, {"!18"}},
        {"C:\\NODIR\\*.*", 0, {"!3"}},
        {"C:\\LONGDIRE\\*.*", 0, {"!3"}},
        {"Q:\\*.*", 0, {"!15"}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
      EXPECT_EQ(Find(c.pattern, c.mask), c.expected);
    }
  });
}

TEST_F(FindTest, RecordCarriesSizeDateTimeAndAttributes) {
  struct tm t = {};
  t.tm_year = 2001 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  t.tm_sec = 6;
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  ASSERT_EQ(utime((m.Dir() + "/c/b.txt").c_str(), &times), 0);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\B.TXT", 0, &r), 0);
    EXPECT_STREQ(r.name, "B.TXT");
    EXPECT_EQ(r.size, 2u);
    EXPECT_EQ(r.attributes, ATTR_ARCHIVE);
    EXPECT_EQ(r.date, ((2001 - 1980) << 9) | (2 << 5) | 3);
    EXPECT_EQ(r.time, (4 << 11) | (5 << 5) | 3);
    ASSERT_EQ(DosFindFirst("C:\\S.SYS", ATTR_SYSTEM, &r), 0);
    EXPECT_EQ(r.attributes, ATTR_SYSTEM | ATTR_ARCHIVE);
    ASSERT_EQ(DosFindFirst("C:\\SUB", ATTR_DIRECTORY, &r), 0);
    EXPECT_EQ(r.attributes, ATTR_DIRECTORY);
    EXPECT_EQ(r.size, 0u);
  });
}

// A recursive walk through the layer, as the Windows directory search does
// it: one record per level.
void Walk(const std::string& dir, std::vector<std::string>* out) {
  DosFindData r;
  std::string pattern = dir + "\\*.*";
  for (uint16_t e = DosFindFirst(pattern.c_str(), 0x16, &r); e == 0; e = DosFindNext(&r)) {
    std::string name = r.name;
    if (name == "." || name == "..") continue;
    out->push_back(dir + "\\" + name);
    if (r.attributes & ATTR_DIRECTORY) Walk(dir + "\\" + name, out);
  }
}

TEST(FindNested, ManyOpenSearchesAndChangesDuringASearch) {
  TempMachine m;
  // 100 folders of 3 files: more open searches than the layer keeps cached.
  std::vector<std::string> expected;
  for (int d = 0; d < 100; ++d) {
    char dir[16];
    snprintf(dir, sizeof dir, "D%03d", d);
    expected.push_back(std::string("C:\\") + dir);
    for (const char* f : {"A.TXT", "B.TXT", "C.TXT"}) {
      m.WriteFile(std::string("C:\\") + dir + "\\" + f, "x");
      expected.push_back(std::string("C:\\") + dir + "\\" + f);
    }
  }
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    std::vector<std::string> walked;
    Walk("C:", &walked);
    EXPECT_EQ(walked, expected);

    // Start a search in each folder, then finish them all in turn.
    std::vector<DosFindData> records(100);
    for (int d = 0; d < 100; ++d) {
      char pattern[32];
      snprintf(pattern, sizeof pattern, "C:\\D%03d\\*.*", d);
      ASSERT_EQ(DosFindFirst(pattern, 0, &records[d]), 0);
      EXPECT_STREQ(records[d].name, "A.TXT");
    }
    for (int d = 0; d < 100; ++d) {
      SCOPED_TRACE(d);
      ASSERT_EQ(DosFindNext(&records[d]), 0);
      EXPECT_STREQ(records[d].name, "B.TXT");
      ASSERT_EQ(DosFindNext(&records[d]), 0);
      EXPECT_STREQ(records[d].name, "C.TXT");
      EXPECT_EQ(DosFindNext(&records[d]), DOSERR_NO_MORE_FILES);
    }

    // Deleting the entry a search would return next: it is not returned.
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\D000\\*.*", 0, &r), 0);
    EXPECT_EQ(DosDelete("C:\\D000\\B.TXT"), 0);
    int16_t h;
    ASSERT_EQ(DosCreate("C:\\D000\\BB.TXT", ATTR_NORMAL, &h), 0);
    DosClose(h);
    ASSERT_EQ(DosFindNext(&r), 0);
    EXPECT_STREQ(r.name, "BB.TXT") << "a new name later in the order shows";
    ASSERT_EQ(DosFindNext(&r), 0);
    EXPECT_STREQ(r.name, "C.TXT");
    EXPECT_EQ(DosFindNext(&r), DOSERR_NO_MORE_FILES);

    // A record that never came from find first.
    DosFindData blank = {};
    EXPECT_EQ(DosFindNext(&blank), DOSERR_NO_MORE_FILES);
  });
}

}  // namespace

// What the layer remembers of host folders during a run: an open search of
// a folder the layer changes, names spelled in any case on the host, and
// the name index through creates, deletes and renames. Every case runs on a
// real machine folder; the host is checked directly where the layer's answer
// alone could hide a stale cache.
#include <gtest/gtest.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::WriteHost;

typedef std::vector<std::string> Names;

// The rest of a search, name by name.
Names Rest(DosFindData* r) {
  Names names;
  while (DosFindNext(r) == 0) names.push_back(r->name);
  return names;
}

int16_t Create(const char* path) {
  int16_t h = -1;
  EXPECT_EQ(DosCreate(path, ATTR_NORMAL, &h), 0) << path;
  return h;
}

void Touch(const char* path) { DosClose(Create(path)); }

bool Exists(const std::string& path) { return RtAccess(path.c_str()) == 0; }

TEST(FolderCache, ASearchSeesWhatTheLayerChangesInItsFolder) {
  TempMachine m;
  for (const char* name : {"B.TXT", "D.TXT", "F.TXT", "H.TXT", "J.TXT"})
    m.WriteFile(std::string("C:\\DIR\\") + name, "x");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\DIR\\*.*", 0, &r), 0);
    EXPECT_STREQ(r.name, "B.TXT");
    // Behind the search's place, at it and ahead of it.
    Touch("C:\\DIR\\A.TXT");
    EXPECT_EQ(DosDelete("C:\\DIR\\D.TXT"), 0);
    Touch("C:\\DIR\\E.TXT");
    int16_t h;
    ASSERT_EQ(DosOpen("C:\\DIR\\F.TXT", OPEN_READWRITE, &h), 0);
    int32_t end;
    uint16_t done;
    ASSERT_EQ(DosSeek(h, 0, SEEK_FROM_END, &end), 0);
    ASSERT_EQ(DosWrite(h, "grown", 5, &done), 0);
    DosClose(h);
    EXPECT_EQ(DosSetAttributes("C:\\DIR\\H.TXT", ATTR_HIDDEN), 0);
    ASSERT_EQ(DosFindNext(&r), 0);
    EXPECT_STREQ(r.name, "E.TXT") << "a new name ahead shows, a removed one does not";
    ASSERT_EQ(DosFindNext(&r), 0);
    EXPECT_STREQ(r.name, "F.TXT");
    EXPECT_EQ(r.size, 6u) << "the size as the write left it";
    EXPECT_EQ(Rest(&r), Names({"J.TXT"})) << "the hidden file is left out with mask 0";
  });
}

// "." and ".." carry the folder's own date, the one its parent lists, until
// the layer changes the folder.
TEST(FolderCache, TheDotEntriesCarryTheFoldersDate) {
  TempMachine m;
  m.WriteFile("C:\\DIR\\A.TXT", "");
  struct tm t = {};
  t.tm_year = 2001 - 1900;
  t.tm_mon = 1;
  t.tm_mday = 3;
  t.tm_isdst = -1;
  struct utimbuf times;
  times.actime = times.modtime = mktime(&t);
  ASSERT_EQ(utime(m.HostPath("C:\\DIR").c_str(), &times), 0);
  const uint16_t old = ((2001 - 1980) << 9) | (2 << 5) | 3;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    for (const char* first : {"C:\\DIR\\*.*", "C:\\*.*"}) {   // the folder alone, then its parent first
      DosFindData r;
      ASSERT_EQ(DosFindFirst(first, ATTR_DIRECTORY, &r), 0);
      if (std::string(first) == "C:\\*.*") {
        EXPECT_STREQ(r.name, "DIR");
      }
      EXPECT_EQ(r.date, old) << first;
      ASSERT_EQ(DosFindFirst("C:\\DIR\\*.*", ATTR_DIRECTORY, &r), 0);
      EXPECT_STREQ(r.name, ".");
      EXPECT_EQ(r.date, old);
    }
    Touch("C:\\DIR\\B.TXT");
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\DIR\\*.*", ATTR_DIRECTORY, &r), 0);
    EXPECT_STREQ(r.name, ".");
    EXPECT_GT(r.date, old) << "the host dated the folder anew";
  });
}

TEST(FolderCache, MoreChangesThanTheLogHoldsReadTheFolderAgain) {
  TempMachine m;
  m.WriteFile("C:\\DIR\\A.TXT", "");
  m.WriteFile("C:\\DIR\\Z.TXT", "");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\DIR\\*.TXT", 0, &r), 0);
    EXPECT_STREQ(r.name, "A.TXT");
    Names expected;
    char path[32];
    for (int i = 0; i < 150; ++i) {
      snprintf(path, sizeof path, "C:\\DIR\\N%03d.TXT", i);
      Touch(path);
      expected.push_back(path + 7);
      snprintf(path, sizeof path, "C:\\DIR\\N%03d.DAT", i);   // not in the pattern
      Touch(path);
    }
    EXPECT_EQ(DosDelete("C:\\DIR\\N000.TXT"), 0);
    expected.erase(expected.begin());
    expected.push_back("Z.TXT");
    EXPECT_EQ(Rest(&r), expected);
  });
}

TEST(FolderCache, NamesInAnyCaseOnTheHost) {
  TempMachine m;
  WriteHost(m.Dir() + "/c/mixed/Lower.txt", "lower");
  WriteHost(m.Dir() + "/c/mixed/TWO.TXT", "upper");
  WriteHost(m.Dir() + "/c/mixed/two.txt", "other spelling");
  WriteHost(m.Dir() + "/c/mixed/sub/deep.dat", "deep");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    struct Case {
      const char* path;
      bool exists;
    };
    const Case cases[] = {
        {"C:\\MIXED\\LOWER.TXT", true}, {"c:\\mixed\\lower.TXT", true},
        {"C:\\MIXED\\SUB\\DEEP.DAT", true}, {"C:\\Mixed\\Sub", true},
        {"C:\\MIXED\\NONE.TXT", false}, {"C:\\MIXED\\SUB\\NONE.DAT", false},
        {"C:\\MIXED\\LOWER", false}, {"C:\\NONE\\LOWER.TXT", false},
    };
    for (int pass = 0; pass < 2; ++pass)   // the second from what the first learnt
      for (const Case& c : cases) EXPECT_EQ(Exists(c.path), c.exists) << c.path << " pass " << pass;
    RtStream* s = RtOpenStream("C:\\MIXED\\TWO.TXT", "r");
    ASSERT_NE(s, nullptr);
    char line[32];
    ASSERT_NE(RtReadLine(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "upper") << "the upper-case spelling wins";
    RtCloseStream(s);
    // Once it is gone the other spelling is the file.
    ASSERT_EQ(DosDelete("C:\\MIXED\\TWO.TXT"), 0);
    s = RtOpenStream("C:\\MIXED\\TWO.TXT", "r");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(RtReadLine(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "other spelling");
    RtCloseStream(s);
    ASSERT_EQ(DosDelete("C:\\MIXED\\TWO.TXT"), 0);
    EXPECT_FALSE(Exists("C:\\MIXED\\TWO.TXT"));
  });
  EXPECT_FALSE(vpc_test::ReadHost(m.Dir() + "/c/mixed/Lower.txt").empty());
  EXPECT_FALSE(std::filesystem::exists(m.Dir() + "/c/mixed/two.txt"));
}

TEST(FolderCache, TheNameIndexFollowsCreatesRenamesAndDeletes) {
  TempMachine m;
  WriteHost(m.Dir() + "/c/dir/lower.txt", "l");
  WriteHost(m.Dir() + "/c/dir/gone.txt", "g");
  WriteHost(m.Dir() + "/c/OLDDIR/inner.txt", "i");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    // A missing name first, so that the folder's index is read.
    EXPECT_FALSE(Exists("C:\\DIR\\NEW.TXT"));
    EXPECT_FALSE(Exists("C:\\OLDDIR\\NONE.TXT"));
    Touch("C:\\DIR\\NEW.TXT");
    EXPECT_TRUE(Exists("C:\\DIR\\NEW.TXT"));
    DosFindData r;
    ASSERT_EQ(DosFindFirst("C:\\DIR\\NEW.TXT", 0, &r), 0);
    EXPECT_STREQ(r.name, "NEW.TXT");

    ASSERT_EQ(DosRename("C:\\DIR\\LOWER.TXT", "C:\\DIR\\MOVED.TXT"), 0);
    EXPECT_FALSE(Exists("C:\\DIR\\LOWER.TXT"));
    EXPECT_TRUE(Exists("C:\\DIR\\MOVED.TXT"));
    ASSERT_EQ(DosDelete("C:\\DIR\\GONE.TXT"), 0);
    EXPECT_FALSE(Exists("C:\\DIR\\GONE.TXT"));
    EXPECT_EQ(DosDelete("C:\\DIR\\GONE.TXT"), DOSERR_FILE_NOT_FOUND);
    Touch("C:\\DIR\\GONE.TXT");
    EXPECT_TRUE(Exists("C:\\DIR\\GONE.TXT"));

    // A directory that moves takes what is known of it along.
    ASSERT_EQ(DosRename("C:\\OLDDIR", "C:\\NEWDIR"), 0);
    EXPECT_TRUE(Exists("C:\\NEWDIR\\INNER.TXT"));
    EXPECT_FALSE(Exists("C:\\OLDDIR\\INNER.TXT"));
    ASSERT_EQ(DosMakeDirectory("C:\\OLDDIR"), 0);
    EXPECT_FALSE(Exists("C:\\OLDDIR\\INNER.TXT")) << "the new folder of the old name is empty";
    Touch("C:\\OLDDIR\\INNER.TXT");
    EXPECT_TRUE(Exists("C:\\OLDDIR\\INNER.TXT"));
    ASSERT_EQ(DosFindFirst("C:\\OLDDIR\\*.*", 0, &r), 0);
    EXPECT_STREQ(r.name, "INNER.TXT");
    EXPECT_EQ(DosFindNext(&r), DOSERR_NO_MORE_FILES);
  });
  EXPECT_EQ(vpc_test::ReadHost(m.Dir() + "/c/NEWDIR/inner.txt"), "i");
  EXPECT_EQ(vpc_test::ReadHost(m.Dir() + "/c/dir/MOVED.TXT"), "l");
}

TEST(FolderCache, ChangesOnTheHostBetweenRunsAreSeen) {
  TempMachine m;
  m.WriteFile("C:\\DIR\\A.TXT", "");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_FALSE(Exists("C:\\DIR\\LATE.TXT"));
    EXPECT_FALSE(Exists("C:\\DIR\\SUB\\X.TXT"));
  });
  WriteHost(m.Dir() + "/c/DIR/late.txt", "");
  WriteHost(m.Dir() + "/c/DIR/sub/x.txt", "");
  pc->Run([&] {
    EXPECT_TRUE(Exists("C:\\DIR\\LATE.TXT"));
    EXPECT_TRUE(Exists("C:\\DIR\\SUB\\X.TXT"));
  });
}

// The file pointer is the layer's own: seeks and the reads and writes after
// them, and the places a DOS pointer cannot take.
TEST(FolderCache, SeeksReadsAndWritesShareOnePointer) {
  TempMachine m;
  m.WriteFile("C:\\F.BIN", "0123456789");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t h;
    ASSERT_EQ(DosOpen("C:\\F.BIN", OPEN_READWRITE, &h), 0);
    char buffer[16] = {};
    uint16_t done;
    int32_t at;
    ASSERT_EQ(DosRead(h, buffer, 3, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "012");
    ASSERT_EQ(DosSeek(h, 2, SEEK_FROM_CURRENT, &at), 0);
    EXPECT_EQ(at, 5);
    ASSERT_EQ(DosWrite(h, "ab", 2, &done), 0);
    ASSERT_EQ(DosRead(h, buffer, 16, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "789");
    EXPECT_EQ(DosSeek(h, -11, SEEK_FROM_END, &at), DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(DosSeek(h, INT32_MAX, SEEK_FROM_CURRENT, &at), DOSERR_INVALID_FUNCTION);
    ASSERT_EQ(DosSeek(h, 0, SEEK_FROM_CURRENT, &at), 0);
    EXPECT_EQ(at, 10) << "a refused seek leaves the pointer";
    ASSERT_EQ(DosSeek(h, 4, SEEK_FROM_START, &at), 0);
    ASSERT_EQ(DosWrite(h, "", 0, &done), 0);   // the end at the pointer
    ASSERT_EQ(DosSeek(h, -2, SEEK_FROM_END, &at), 0);
    EXPECT_EQ(at, 2);
    ASSERT_EQ(DosRead(h, buffer, 16, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "23");
    // The end as another handle's write left it.
    int16_t other;
    ASSERT_EQ(DosOpen("C:\\F.BIN", OPEN_WRITE, &other), 0);
    ASSERT_EQ(DosSeek(other, 0, SEEK_FROM_END, &at), 0);
    ASSERT_EQ(DosWrite(other, "45", 2, &done), 0);
    DosClose(other);
    ASSERT_EQ(DosSeek(h, 0, SEEK_FROM_END, &at), 0);
    EXPECT_EQ(at, 6);
    DosClose(h);
    // A create over a file empties it.
    ASSERT_EQ(DosCreate("C:\\F.BIN", ATTR_NORMAL, &h), 0);
    ASSERT_EQ(DosSeek(h, 0, SEEK_FROM_END, &at), 0);
    EXPECT_EQ(at, 0);
    ASSERT_EQ(DosWrite(h, "012345", 6, &done), 0);
    DosClose(h);
  });
  EXPECT_EQ(m.ReadFile("C:\\F.BIN"), "012345");
}

}  // namespace

// DOS file services on real host folders: name resolution, error codes,
// attributes in user.DOSATTRIB, read-only enforced by the layer (the tests
// usually run as root, where host permissions would let everything through),
// drives that refuse writes, and free= short writes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/pc.h"
#include "support/temp_machine.h"
#include "support/vpc_host_files.h"

namespace {

using vpc_test::DosAttribText;
using vpc_test::HostNames;
using vpc_test::ReadHost;
using vpc_test::WriteHost;

std::string ReadDos(const char* path, uint16_t* error = nullptr) {
  int16_t h;
  uint16_t e = DosOpen(path, OPEN_READ, &h);
  if (error) *error = e;
  if (e != 0) return "";
  std::string text;
  char buffer[300];
  uint16_t done;
  while (DosRead(h, buffer, sizeof buffer, &done) == 0 && done > 0) text.append(buffer, done);
  DosClose(h);
  return text;
}

uint16_t WriteDos(const char* path, const std::string& text) {
  int16_t h;
  if (uint16_t e = DosCreate(path, ATTR_NORMAL, &h)) return e;
  uint16_t done;
  uint16_t e = DosWrite(h, text.data(), static_cast<uint16_t>(text.size()), &done);
  DosClose(h);
  return e;
}

TEST(DosNames, ResolvedIgnoringCaseWithOnly83NamesVisible) {
  TempMachine m;
  WriteHost(m.Dir() + "/c/Windows/win.ini", "lower");
  WriteHost(m.Dir() + "/c/LongFileName.txt", "long");
  WriteHost(m.Dir() + "/c/two.dots.txt", "dots");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    EXPECT_EQ(ReadDos("C:\\WINDOWS\\WIN.INI"), "lower");
    EXPECT_EQ(ReadDos("c:\\windows\\Win.Ini"), "lower");
    EXPECT_EQ(ReadDos("C:/WINDOWS/./SYSTEM/../WIN.INI"), "lower") << "/ . and .. as DOS takes them";
    DosSelectDrive(2);
    EXPECT_EQ(ReadDos("\\WINDOWS\\WIN.INI"), "lower") << "the current drive";
    uint16_t e;
    ReadDos("C:\\LONGFILENAME.TXT", &e);
    EXPECT_EQ(e, DOSERR_FILE_NOT_FOUND) << "a long host name is invisible";
    ReadDos("C:\\TWO.DOTS.TXT", &e);
    EXPECT_EQ(e, DOSERR_PATH_NOT_FOUND) << "not a DOS name at all";
    // DOS cuts a long name to 8.3, and new names are upper case.
    EXPECT_EQ(WriteDos("c:\\windows\\longfilename.text", "cut"), 0);
    EXPECT_EQ(ReadDos("C:\\WINDOWS\\LONGFILE.TEX"), "cut");
    EXPECT_EQ(DosMakeDirectory("c:\\new"), 0);
  });
  EXPECT_EQ(ReadHost(m.Dir() + "/c/Windows/LONGFILE.TEX"), "cut");
  std::vector<std::string> root = HostNames(m.Dir() + "/c");
  EXPECT_NE(std::find(root.begin(), root.end(), "NEW"), root.end());
}

TEST(DosNames, TheUpperCaseSpellingWinsOverOthers) {
  TempMachine m;
  WriteHost(m.Dir() + "/c/config.sys", "lower");
  WriteHost(m.Dir() + "/c/CONFIG.SYS", "upper");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] { EXPECT_EQ(ReadDos("C:\\Config.Sys"), "upper"); });
}

TEST(DosFiles, ErrorCodesAsDosHasThem) {
  TempMachine m;
  m.WriteFile("C:\\DIR\\FILE.TXT", "x");
  m.WriteFile("C:\\OTHER.TXT", "y");
  m.Drive('D', "d");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t h;
    uint8_t a;
    EXPECT_EQ(DosOpen("C:\\DIR\\NONE.TXT", OPEN_READ, &h), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(DosOpen("C:\\NODIR\\FILE.TXT", OPEN_READ, &h), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(DosOpen("C:\\DIR\\FILE.TXT\\X", OPEN_READ, &h), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(DosOpen("Q:\\FILE.TXT", OPEN_READ, &h), DOSERR_INVALID_DRIVE);
    EXPECT_EQ(DosOpen("C:\\DIR", OPEN_READ, &h), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosOpen("C:\\DIR\\FILE.TXT", 3, &h), DOSERR_INVALID_FUNCTION);
    EXPECT_EQ(DosDelete("C:\\DIR"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosDelete("C:\\DIR\\NONE.TXT"), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(DosMakeDirectory("C:\\DIR"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosMakeDirectory("C:\\NODIR\\SUB"), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(DosCreate("C:\\NODIR\\NEW.TXT", ATTR_NORMAL, &h), DOSERR_PATH_NOT_FOUND);
    EXPECT_EQ(DosRename("C:\\DIR\\FILE.TXT", "C:\\OTHER.TXT"), DOSERR_ACCESS_DENIED)
        << "rename onto an existing name fails";
    EXPECT_EQ(DosRename("C:\\DIR\\FILE.TXT", "D:\\FILE.TXT"), DOSERR_NOT_SAME_DEVICE);
    EXPECT_EQ(DosRename("C:\\DIR\\NONE.TXT", "C:\\NEW.TXT"), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(DosGetAttributes("C:\\DIR\\NONE.TXT", &a), DOSERR_FILE_NOT_FOUND);
    EXPECT_EQ(DosClose(42), DOSERR_INVALID_HANDLE);
    uint16_t done;
    char c;
    EXPECT_EQ(DosRead(42, &c, 1, &done), DOSERR_INVALID_HANDLE);
    // The program's job file table: 20 handles, 5 of them standard.
    std::vector<int16_t> open;
    uint16_t e = 0;
    while ((e = DosOpen("C:\\OTHER.TXT", OPEN_READ, &h)) == 0) open.push_back(h);
    EXPECT_EQ(e, DOSERR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(open.size(), 15u);
    for (int16_t o : open) DosClose(o);
    // A rename within the drive moves the file, into another folder too.
    EXPECT_EQ(DosRename("C:\\DIR\\FILE.TXT", "c:\\moved.txt"), 0);
  });
  EXPECT_EQ(ReadHost(m.Dir() + "/c/MOVED.TXT"), "x");
}

TEST(DosFiles, ReadWriteSeekAndTruncate) {
  TempMachine m;
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t h;
    uint16_t done;
    int32_t position;
    ASSERT_EQ(DosCreate("C:\\F.BIN", ATTR_NORMAL, &h), 0);
    EXPECT_EQ(DosWrite(h, "0123456789", 10, &done), 0);
    EXPECT_EQ(done, 10);
    EXPECT_EQ(DosSeek(h, -4, SEEK_FROM_END, &position), 0);
    EXPECT_EQ(position, 6);
    char buffer[8] = {};
    EXPECT_EQ(DosRead(h, buffer, 8, &done), 0);
    EXPECT_EQ(std::string(buffer, done), "6789");
    EXPECT_EQ(DosRead(h, buffer, 8, &done), 0);
    EXPECT_EQ(done, 0) << "0 bytes at the end";
    EXPECT_EQ(DosSeek(h, 3, SEEK_FROM_START, &position), 0);
    EXPECT_EQ(DosWrite(h, "", 0, &done), 0) << "a write of 0 bytes truncates";
    EXPECT_EQ(DosSeek(h, -1, SEEK_FROM_START, &position), DOSERR_INVALID_FUNCTION);
    DosClose(h);
    ASSERT_EQ(DosOpen("C:\\F.BIN", OPEN_READ, &h), 0);
    EXPECT_EQ(DosWrite(h, "x", 1, &done), DOSERR_ACCESS_DENIED) << "opened for reading";
    DosClose(h);
    // The NUL device takes everything and gives nothing.
    ASSERT_EQ(DosOpen("C:\\TMP\\NUL", OPEN_WRITE, &h), 0);
    EXPECT_EQ(DosWrite(h, "gone", 4, &done), 0);
    EXPECT_EQ(done, 4);
    DosClose(h);
  });
  EXPECT_EQ(ReadHost(m.Dir() + "/c/F.BIN"), "012");
}

TEST(DosAttributes, RoundTripThroughUserDosattrib) {
  TempMachine m;
  m.WriteFile("C:\\IO.SYS", "io");
  m.WriteFile("C:\\PLAIN.TXT", "p");
  m.MakeDirectory("C:\\DIR");
  m.SetAttributes("C:\\PLAIN.TXT", 0x21);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    uint8_t a = 0;
    EXPECT_EQ(DosGetAttributes("C:\\PLAIN.TXT", &a), 0);
    EXPECT_EQ(a, 0x21) << "written by the host side, read by DOS";
    EXPECT_EQ(DosGetAttributes("C:\\IO.SYS", &a), 0);
    EXPECT_EQ(a, ATTR_ARCHIVE) << "a file without the attribute";
    EXPECT_EQ(DosGetAttributes("C:\\DIR", &a), 0);
    EXPECT_EQ(a, ATTR_DIRECTORY);
    EXPECT_EQ(DosSetAttributes("C:\\IO.SYS", 0x27), 0);
    EXPECT_EQ(DosGetAttributes("C:\\IO.SYS", &a), 0);
    EXPECT_EQ(a, 0x27);
    EXPECT_EQ(DosSetAttributes("C:\\DIR", ATTR_HIDDEN), 0);
    EXPECT_EQ(DosGetAttributes("C:\\DIR", &a), 0);
    EXPECT_EQ(a, ATTR_DIRECTORY | ATTR_HIDDEN);
    EXPECT_EQ(DosSetAttributes("C:\\IO.SYS", ATTR_DIRECTORY), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosSetAttributes("C:\\IO.SYS", ATTR_LABEL), DOSERR_ACCESS_DENIED);
    // A new file carries the archive bit besides what create asked for.
    int16_t h;
    ASSERT_EQ(DosCreate("C:\\MSDOS.SYS", ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM, &h), 0);
    uint16_t done;
    EXPECT_EQ(DosWrite(h, "m", 1, &done), 0) << "the creating handle may write";
    DosClose(h);
    EXPECT_EQ(DosGetAttributes("C:\\MSDOS.SYS", &a), 0);
    EXPECT_EQ(a, 0x27);
    // A file that is written gets the archive bit back.
    EXPECT_EQ(DosSetAttributes("C:\\PLAIN.TXT", ATTR_HIDDEN), 0);
    ASSERT_EQ(DosOpen("C:\\PLAIN.TXT", OPEN_WRITE, &h), 0);
    DosWrite(h, "q", 1, &done);
    DosClose(h);
    EXPECT_EQ(DosGetAttributes("C:\\PLAIN.TXT", &a), 0);
    EXPECT_EQ(a, ATTR_HIDDEN | ATTR_ARCHIVE);
  });
  EXPECT_EQ(DosAttribText(m.Dir() + "/c/IO.SYS"), "0x27") << "Samba's and Wine's hex text";
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x27);
  EXPECT_EQ(m.Attributes("C:\\DIR"), 0x12);
}

TEST(DosAttributes, ReadOnlyBlocksWritesDeletesAndRenamesEvenAsRoot) {
  TempMachine m;
  m.WriteFile("C:\\IO.SYS", "original");
  m.SetAttributes("C:\\IO.SYS", 0x27);
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t h;
    EXPECT_EQ(DosOpen("C:\\IO.SYS", OPEN_WRITE, &h), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosOpen("C:\\IO.SYS", OPEN_READWRITE, &h), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosCreate("C:\\IO.SYS", ATTR_NORMAL, &h), DOSERR_ACCESS_DENIED) << "no truncation";
    EXPECT_EQ(DosDelete("C:\\IO.SYS"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(DosRename("C:\\IO.SYS", "C:\\IO.OLD"), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(RtOpenStream("C:\\IO.SYS", "w"), nullptr);
    EXPECT_EQ(RtErrno(), DOSERR_ACCESS_DENIED);
    EXPECT_EQ(RtOpenStream("C:\\IO.SYS", "ab"), nullptr);
    EXPECT_EQ(ReadDos("C:\\IO.SYS"), "original") << "reading is allowed";
    EXPECT_EQ(ReadHost(m.HostPath("C:\\IO.SYS")), "original") << "nothing truncated";
    // Clearing the bit lets everything through again.
    EXPECT_EQ(DosSetAttributes("C:\\IO.SYS", ATTR_ARCHIVE), 0);
    EXPECT_EQ(DosRename("C:\\IO.SYS", "C:\\IO.OLD"), 0);
    EXPECT_EQ(DosDelete("C:\\IO.OLD"), 0);
  });
  EXPECT_FALSE(m.Exists("C:\\IO.OLD"));
}

// DOS refuses to create over a hidden or a system file as over a read-only
// one (error 5), and leaves the file as it was; opening it stays allowed.
TEST(DosAttributes, CreateOverAHiddenOrSystemFileFails) {
  for (uint8_t attributes : {0x01, 0x02, 0x04, 0x06, 0x22}) {
    SCOPED_TRACE(int(attributes));
    TempMachine m;
    m.WriteFile("C:\\KEEP.SYS", "original");
    m.SetAttributes("C:\\KEEP.SYS", attributes);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([&] {
      int16_t h;
      EXPECT_EQ(DosCreate("C:\\KEEP.SYS", ATTR_NORMAL, &h), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(RtOpenStream("C:\\KEEP.SYS", "w"), nullptr);
      EXPECT_EQ(ReadDos("C:\\KEEP.SYS"), "original");
    });
    EXPECT_EQ(ReadHost(m.HostPath("C:\\KEEP.SYS")), "original");
  }
}

TEST(DosDrives, ReadonlyAndCdromDrivesRefuseEveryWrite) {
  for (const char* flag : {"readonly", "cdrom"}) {
    SCOPED_TRACE(flag);
    TempMachine m;
    m.Drive('E', "e", flag);
    m.WriteFile("E:\\SETUP\\FILE.TXT", "on the disc");
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    pc->Run([&] {
      int16_t h;
      EXPECT_EQ(ReadDos("E:\\SETUP\\FILE.TXT"), "on the disc");
      EXPECT_EQ(DosOpen("E:\\SETUP\\FILE.TXT", OPEN_WRITE, &h), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(DosCreate("E:\\NEW.TXT", ATTR_NORMAL, &h), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(DosDelete("E:\\SETUP\\FILE.TXT"), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(DosRename("E:\\SETUP\\FILE.TXT", "E:\\X.TXT"), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(DosMakeDirectory("E:\\DIR"), DOSERR_ACCESS_DENIED);
      EXPECT_EQ(DosSetAttributes("E:\\SETUP\\FILE.TXT", ATTR_READONLY), DOSERR_ACCESS_DENIED);
    });
    EXPECT_EQ(HostNames(m.Dir() + "/e"), std::vector<std::string>{"SETUP"});
  }
}

// Free space in whole clusters, as a FAT counts it: a file takes the
// clusters its size covers and gives them back on delete, truncate and
// create; a new directory takes one.
TEST(DosDrives, FreeSpaceCountsWholeClustersAndComesBack) {
  TempMachine m;
  m.Drive('D', "d", "free=1024, cluster=512");
  m.WriteFile("D:\\OLD.BIN", "abcdef");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  pc->Run([&] {
    int16_t h;
    uint16_t done = 99;
    int32_t position;
    std::string block(700, 'n');
    // Overwriting bytes that are there takes no new space.
    ASSERT_EQ(DosOpen("D:\\OLD.BIN", OPEN_READWRITE, &h), 0);
    EXPECT_EQ(DosWrite(h, "ABCDEF", 6, &done), 0);
    EXPECT_EQ(done, 6);
    DosClose(h);
    ASSERT_EQ(DosCreate("D:\\NEW.BIN", ATTR_NORMAL, &h), 0);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 700) << "two clusters";
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0) << "a full disk is no error";
    EXPECT_EQ(done, 324) << "the write fills the second cluster and stops";
    EXPECT_EQ(DosWrite(h, "x", 1, &done), 0);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(DosMakeDirectory("D:\\SUB"), DOSERR_ACCESS_DENIED) << "no cluster for it";
    EXPECT_EQ(DosDelete("D:\\OLD.BIN"), 0);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 512) << "the deleted file's cluster is free again";
    // Truncated to 100 bytes, the file keeps one of its three clusters.
    EXPECT_EQ(DosSeek(h, 100, SEEK_FROM_START, &position), 0);
    EXPECT_EQ(DosWrite(h, "", 0, &done), 0);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 700);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 700);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 36);
    DosClose(h);
    // Created anew, the file gives all three back: one for a directory.
    ASSERT_EQ(DosCreate("D:\\NEW.BIN", ATTR_NORMAL, &h), 0);
    EXPECT_EQ(DosMakeDirectory("D:\\SUB"), 0);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(DosWrite(h, block.data(), 700, &done), 0);
    EXPECT_EQ(done, 324);
    DosClose(h);
    // C: has no limit.
    EXPECT_EQ(WriteDos("C:\\BIG.BIN", std::string(5000, 'b')), 0);
  });
  EXPECT_EQ(m.ReadFile("D:\\NEW.BIN").size(), 1024u);
  EXPECT_FALSE(m.Exists("D:\\OLD.BIN"));
  EXPECT_EQ(m.ReadFile("C:\\BIG.BIN").size(), 5000u);
}

// Without cluster=, a limited drive has the clusters a FAT of its size
// would: 512 bytes on a diskette, 2 KB on a hard disk up to 128 MB.
TEST(DosDrives, TheDefaultClusterIsTheDrivesFats) {
  struct Row {
    char drive;
    const char* flags;
    size_t written;
  };
  for (const Row& row :
       {Row{'A', "free=1000", 512}, Row{'D', "free=5000", 4096}, Row{'D', "free=1000", 0}}) {
    SCOPED_TRACE(std::string(1, row.drive) + ": " + row.flags);
    TempMachine m;
    m.Drive(row.drive, "x", row.flags);
    auto pc = m.Boot();
    ASSERT_TRUE(pc);
    std::string path = std::string(1, row.drive) + ":\\OUT.BIN";
    pc->Run([&] { WriteDos(path.c_str(), std::string(6000, 'b')); });
    EXPECT_EQ(m.ReadFile(path).size(), row.written);
  }
}

}  // namespace

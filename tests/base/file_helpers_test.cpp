// Copy, backup, move and compare on real files of a temporary machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "driver/settings.h"
#include "platform/pc.h"
#include "base/state.h"
#include "support/temp_machine.h"

namespace {

// n bytes that differ from block to block, so a block copied twice or
// skipped shows.
std::string Bytes(size_t n, int seed = 0) {
  std::string s(n, '\0');
  // i * 7 alone repeats every 256 bytes and would make all blocks of 4096 alike; i / 4096 shifts
  // each block by one. With seed 0, byte 0 is 0 and byte 4096 is (28672 + 0 + 1) & 0xFF = 1 once
  // the block number is added.
  for (size_t i = 0; i < n; ++i) s[i] = char((i * 7 + i / 4096 + seed) & 0xFF);
  return s;
}

// Gives each test its own machine and a backup folder on it. Files and drives are set up through m
// before Run boots it; the DOS side then happens inside the body passed to Run, and the results
// are read back through m.
class FileHelpers : public ::testing::Test {
 protected:
  void SetUp() override {
    // EDiskDir is a global of the program and keeps its value from test to test. Setting it here
    // undoes a test that pointed it at D: or at a folder that does not exist.
    snprintf(EDiskDir, sizeof EDiskDir, "C:\\MEDIC\\EDISK");
    m.MakeDirectory("C:\\MEDIC\\EDISK\\BACKUP");
  }
  // Boots the machine and runs body on it.
  std::unique_ptr<vpc::Session> Run(const std::function<void()>& body) {
    auto pc = m.Boot();
    // When the boot fails the body never runs and the caller gets null, which is why the tests
    // assert on the returned session before they look at results.
    if (pc) pc->Run(body);
    return pc;
  }
  // Belongs to the fixture, not to the session, so files can still be read after a session that
  // was only a temporary inside ASSERT_TRUE has ended.
  TempMachine m;
};

TEST_F(FileHelpers, CopyFileSizes) {
  // The sizes lie on both sides of multiples of 4096: 4097 is one full block and a single byte,
  // 8192 ends exactly on a boundary, and 10000 is two blocks and 1808 bytes.
  const size_t sizes[] = {0, 1, 4095, 4096, 4097, 8192, 10000};
  for (size_t n : sizes) m.WriteFile("C:\\SRC\\F" + std::to_string(n) + ".BIN", Bytes(n));
  m.MakeDirectory("C:\\DST");
  std::vector<int16_t> results;
  auto pc = Run([&] {
    for (size_t n : sizes) {
      std::string name = "F" + std::to_string(n) + ".BIN";
      // The destination is the first argument and the source the second.
      results.push_back(CopyFile(("C:\\DST\\" + name).c_str(), ("C:\\SRC\\" + name).c_str()));
    }
  });
  ASSERT_TRUE(pc);
  // Guards the indexing of results below.
  ASSERT_EQ(results.size(), std::size(sizes));
  for (size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(sizes[i]);
    bool exists = false;
    std::string copy = m.ReadFile("C:\\DST\\F" + std::to_string(sizes[i]) + ".BIN", &exists);
    EXPECT_EQ(results[i], 1);
    EXPECT_TRUE(exists);
    EXPECT_EQ(copy.size(), sizes[i]);
    // Comparing inside EXPECT_TRUE keeps a failure from printing up to 10000 raw bytes.
    EXPECT_TRUE(copy == Bytes(sizes[i]));
  }
}

TEST_F(FileHelpers, CopyFileReplacesAReadOnlyDestinationWithNormalAttributes) {
  m.WriteFile("C:\\NEW.SYS", "new");
  m.WriteFile("C:\\IO.SYS", "old content, longer");
  // 0x27 is read-only (01h), hidden (02h), system (04h) and archive (20h). The old content is also
  // longer than the new, so a leftover tail would show.
  m.SetAttributes("C:\\IO.SYS", 0x27);
  int16_t result = 0;
  ASSERT_TRUE(Run([&] { result = CopyFile("C:\\IO.SYS", "C:\\NEW.SYS"); }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(m.ReadFile("C:\\IO.SYS"), "new");
  // The mask takes the read-only, hidden and system bits; the archive bit may be either way.
  EXPECT_EQ(m.Attributes("C:\\IO.SYS") & 0x07, 0);
}

TEST_F(FileHelpers, CopyFileFailures) {
  m.WriteFile("C:\\KEEP.TXT", "keep me");
  m.WriteFile("C:\\SRC.TXT", "source");
  m.Drive('D', "d", "free=100");
  m.WriteFile("C:\\BIG.BIN", Bytes(5000));
  int16_t missingSource = 9, missingDirectory = 9, fullDisk = 9;
  ASSERT_TRUE(Run([&] {
    // The destination exists and the source does not: a copy that emptied the destination before
    // finding the source missing would lose KEEP.TXT.
    missingSource = CopyFile("C:\\KEEP.TXT", "C:\\NONE.TXT");
    missingDirectory = CopyFile("C:\\NODIR\\SRC.TXT", "C:\\SRC.TXT");
    // 5000 bytes cannot fit in the 100 that D: has free, so a write that falls short has to be
    // reported as 0.
    fullDisk = CopyFile("D:\\BIG.BIN", "C:\\BIG.BIN");
  }));
  EXPECT_EQ(missingSource, 0);
  EXPECT_EQ(m.ReadFile("C:\\KEEP.TXT"), "keep me");  // not deleted
  EXPECT_EQ(missingDirectory, 0);
  EXPECT_EQ(fullDisk, 0);
}

TEST_F(FileHelpers, BackupOfAMissingFileIsSuccessAndChangesNothing) {
  int16_t result = 0;
  ASSERT_TRUE(Run([&] { result = BackupFile("C:\\CONFIG.SYS"); }));
  // 1 therefore means that nothing stands unsaved, not that a copy exists in the folder.
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(m.Exists("C:\\MEDIC\\EDISK\\BACKUP\\CONFIG.SYS"));
}

// A slot is named after the file alone, without its directory, so both CONFIG.SYS files share
// BACKUP\CONFIG.SYS and the second backup overwrites the first.
TEST_F(FileHelpers, BackupSlotsAreByNameTheNewestWins) {
  m.WriteFile("C:\\CONFIG.SYS", "root config");
  m.WriteFile("C:\\WINDOWS\\CONFIG.SYS", "windows config");
  int16_t first = 0, second = 0;
  std::string between;
  ASSERT_TRUE(Run([&] {
    first = BackupFile("C:\\CONFIG.SYS");
    // Read between the two calls, because the second one replaces this content.
    between = m.ReadFile("C:\\MEDIC\\EDISK\\BACKUP\\CONFIG.SYS");
    second = BackupFile("C:\\WINDOWS\\CONFIG.SYS");
  }));
  EXPECT_EQ(first, 1);
  EXPECT_EQ(between, "root config");
  EXPECT_EQ(second, 1);
  EXPECT_EQ(m.ReadFile("C:\\MEDIC\\EDISK\\BACKUP\\CONFIG.SYS"), "windows config");
  EXPECT_EQ(m.ReadFile("C:\\CONFIG.SYS"), "root config");  // source kept
}

TEST_F(FileHelpers, BackupReplacesAReadOnlyOldBackupOfAReadOnlyFile) {
  m.WriteFile("C:\\MSDOS.SYS", "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
  m.SetAttributes("C:\\MSDOS.SYS", 0x27);
  m.WriteFile("C:\\MEDIC\\EDISK\\BACKUP\\MSDOS.SYS", "older");
  // The old copy is read-only as well, so the backup has to get past its attributes to replace it,
  // while those of the source must stay as they are.
  m.SetAttributes("C:\\MEDIC\\EDISK\\BACKUP\\MSDOS.SYS", 0x27);
  int16_t result = 0;
  ASSERT_TRUE(Run([&] { result = BackupFile("C:\\MSDOS.SYS"); }));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(m.ReadFile("C:\\MEDIC\\EDISK\\BACKUP\\MSDOS.SYS"), "[Paths]\r\nWinDir=C:\\WINDOWS\r\n");
  EXPECT_EQ(m.Attributes("C:\\MSDOS.SYS"), 0x27);  // the file is untouched
}

// A backup that does not fit on the disk gives 0 and leaves no shortened
// copy that an undo would later put back.
TEST_F(FileHelpers, AFailedBackupLeavesNoShortCopy) {
  m.Drive('D', "d", "free=1000");
  snprintf(EDiskDir, sizeof EDiskDir, "D:\\EDISK");
  m.MakeDirectory("D:\\EDISK\\BACKUP");
  // 6000 bytes against 1000 free: the copy starts with some room and runs out partway.
  m.WriteFile("C:\\WINDOWS\\USER.DAT", Bytes(6000));
  int16_t result = 9;
  ASSERT_TRUE(Run([&] { result = BackupFile("C:\\WINDOWS\\USER.DAT"); }));
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(m.Exists("D:\\EDISK\\BACKUP\\USER.DAT"));
}

// The new copy is written beside the earlier one and takes the slot only
// when whole: a full disk costs the earlier copy nothing.
TEST_F(FileHelpers, AFailedBackupKeepsTheEarlierCopy) {
  m.Drive('D', "d", "free=512");
  snprintf(EDiskDir, sizeof EDiskDir, "D:\\EDISK");
  m.WriteFile("D:\\EDISK\\BACKUP\\MSDOS.SYS", "the earlier copy");
  // Read-only and archive: the earlier copy must survive the failure even though it is a file that
  // a replacement would have to unlock.
  m.SetAttributes("D:\\EDISK\\BACKUP\\MSDOS.SYS", 0x21);
  m.WriteFile("C:\\MSDOS.SYS", Bytes(2000));
  int16_t result = 9;
  ASSERT_TRUE(Run([&] { result = BackupFile("C:\\MSDOS.SYS"); }));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m.ReadFile("D:\\EDISK\\BACKUP\\MSDOS.SYS"), "the earlier copy");
  EXPECT_FALSE(m.Exists("D:\\EDISK\\BACKUP\\MSDOS.NEW"));
  EXPECT_FALSE(m.Exists("D:\\EDISK\\BACKUP\\MSDOS.$$$"));
}

// The file a move would replace is kept aside, and put back when the move
// fails (here: the file to move is read-only, which MOVE refuses).
TEST_F(FileHelpers, AFailedMoveKeepsTheTarget) {
  m.WriteFile("C:\\TMP\\USER.DAT", "fresh");
  m.SetAttributes("C:\\TMP\\USER.DAT", 0x21);
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "the only copy");
  m.SetAttributes("C:\\WINDOWS\\USER.DAT", 0x23);
  int16_t result = 0;
  // MoveFileTo gives 0 for success, the reverse of CopyFile and BackupFile, which give 1.
  ASSERT_TRUE(Run([&] { result = MoveFileTo("C:\\TMP\\USER.DAT", "C:\\WINDOWS"); }));
  EXPECT_NE(result, 0);
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "the only copy");
  // Putting the target back includes its attributes: read-only, hidden and archive.
  EXPECT_EQ(m.Attributes("C:\\WINDOWS\\USER.DAT"), 0x23);
  EXPECT_FALSE(m.Exists("C:\\WINDOWS\\USER.$$$"));
}

// Under a real COMMAND.COM (realshell=1) the move's own code never comes
// back: the files decide, and a move that did not go through still reads as
// failed, with the target kept.
TEST_F(FileHelpers, AFailedMoveIsSeenWithoutTheInterpretersCode) {
  m.Set("machine", "realshell", "1");
  m.WriteFile("C:\\TMP\\USER.DAT", "fresh");
  m.SetAttributes("C:\\TMP\\USER.DAT", 0x21);
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "the only copy");
  m.WriteFile("C:\\TMP\\SYSTEM.DAT", "moves");
  std::vector<int16_t> results;
  ASSERT_TRUE(Run([&] {
    results.push_back(MoveFileTo("C:\\TMP\\USER.DAT", "C:\\WINDOWS"));    // read-only
    results.push_back(MoveFileTo("C:\\TMP\\NONE.DAT", "C:\\WINDOWS"));    // missing
    results.push_back(MoveFileTo("C:\\TMP\\SYSTEM.DAT", "C:\\WINDOWS"));  // goes through
  }));
  // In the order of the calls: 1 where the source exists but was not moved, -1 where there is no
  // source, 0 where the file arrived.
  EXPECT_EQ(results, (std::vector<int16_t>{1, -1, 0}));
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "the only copy");
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\SYSTEM.DAT"), "moves");
}

TEST_F(FileHelpers, BackupWithoutABackupFolderFails) {
  snprintf(EDiskDir, sizeof EDiskDir, "C:\\NOWHERE");
  m.WriteFile("C:\\CONFIG.SYS", "x");
  int16_t result = 9;
  ASSERT_TRUE(Run([&] { result = BackupFile("C:\\CONFIG.SYS"); }));
  // The backup does not create a missing folder. This 0 differs from the missing source above,
  // which counts as success.
  EXPECT_EQ(result, 0);
}

TEST_F(FileHelpers, MoveReplacesTheReadOnlyTarget) {
  m.WriteFile("C:\\TMP\\USER.DAT", "fresh");
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "damaged");
  m.SetAttributes("C:\\WINDOWS\\USER.DAT", 0x23);
  int16_t result = 9;
  auto pc = Run([&] { result = MoveFileTo("C:\\TMP\\USER.DAT", "C:\\WINDOWS"); });
  ASSERT_TRUE(pc);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "fresh");
  EXPECT_FALSE(m.Exists("C:\\TMP\\USER.DAT"));
  std::vector<std::string> trace = pc->TraceLines();
  // The whole command line is compared. The move names the target directory only, so the file
  // keeps its name, and the interpreter's output goes to NUL.
  EXPECT_NE(std::find(trace.begin(), trace.end(), "exec move C:\\TMP\\USER.DAT C:\\WINDOWS > NUL"),
            trace.end());
}

TEST_F(FileHelpers, MoveOfAMissingFileKeepsTheTarget) {
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "the only copy");
  // Starts at the success value, so a call that never ran would fail the check below.
  int16_t result = 0;
  ASSERT_TRUE(Run([&] { result = MoveFileTo("C:\\TMP\\USER.DAT", "C:\\WINDOWS"); }));
  EXPECT_NE(result, 0);  // the interpreter's move failed
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "the only copy");
}

// A name that the interpreter would split or redirect never reaches it,
// and nothing is deleted for it.
TEST_F(FileHelpers, MoveRefusesPathsTheInterpreterWouldReadOtherwise) {
  m.WriteFile("C:\\TMP\\USER.DAT", "fresh");
  m.WriteFile("C:\\WINDOWS\\USER.DAT", "kept");
  m.WriteFile("C:\\IO.SYS", "boot");
  // A redirection that would overwrite IO.SYS, a wildcard, a pipe and an empty name.
  const char* files[] = {"C:\\TMP\\USER.DAT > C:\\IO.SYS", "C:\\TMP\\*.DAT", "C:\\TMP\\USER.DAT|X",
                         ""};
  std::vector<int16_t> results;
  int16_t badDirectory = 0;
  auto pc = Run([&] {
    for (const char* file : files) results.push_back(MoveFileTo(file, "C:\\WINDOWS"));
    // Here the file is good and the directory is not: both arguments are checked.
    badDirectory = MoveFileTo("C:\\TMP\\USER.DAT", "C:\\WINDOWS;C:\\");
  });
  ASSERT_TRUE(pc);
  for (int16_t result : results) EXPECT_EQ(result, -1);
  EXPECT_EQ(badDirectory, -1);
  EXPECT_EQ(m.ReadFile("C:\\WINDOWS\\USER.DAT"), "kept");
  EXPECT_EQ(m.ReadFile("C:\\IO.SYS"), "boot");
  // rfind from position 0 can match only at the start of the line, so it gives 0 exactly when the
  // line begins with "exec", that is, when a command was started.
  for (const std::string& line : pc->TraceLines()) EXPECT_NE(line.rfind("exec", 0), 0u) << line;
}

TEST_F(FileHelpers, SameFileContentsCases) {
  struct Case {
    const char* name;
    std::string first;
    std::string second;
    int16_t same;
  };
  std::string block = Bytes(4097);
  std::string changedLast = block;
  // Index 4096 is the last byte of the 4097, the first one past a full block of 4096.
  changedLast[4096] ^= 1;
  std::string changedFirst = block;
  changedFirst[0] ^= 1;
  const std::vector<Case> cases = {
      {"equal, two blocks", block, block, 1},
      {"last byte of the second block differs", block, changedLast, 0},
      {"first byte differs", block, changedFirst, 0},
      {"empty first file: equal whatever the second holds", "", "abc", 1},
      {"second longer, same start: counted equal", "0123456789", "0123456789ab", 1},
      {"second shorter", "0123456789ab", "0123456789", 0},
      {"equal, exactly 8192 bytes", Bytes(8192), Bytes(8192), 1},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    m.WriteFile("C:\\CMP\\A" + std::to_string(i), cases[i].first);
    m.WriteFile("C:\\CMP\\B" + std::to_string(i), cases[i].second);
  }
  m.WriteFile("C:\\CMP\\ONE", "x");
  m.WriteFile("C:\\CMP\\LONG", "0123456789ZZ");
  m.WriteFile("C:\\CMP\\SHORT", "0123456789");
  std::vector<int16_t> results;
  int16_t missingFirst = 9, missingSecond = 9, shortWithStaleTail = 9;
  ASSERT_TRUE(Run([&] {
    // The compare buffer already holds what the short file lacks: only the
    // count of bytes read can tell the files apart.
    memset(SecondCompareBuffer, 'Z', sizeof SecondCompareBuffer);
    // Goes before the loop, as later comparisons would refill the buffer. LONG has 12 bytes and
    // SHORT 10: with the stale Z's at positions 10 and 11 the buffers match over all 12.
    shortWithStaleTail = SameFileContents("C:\\CMP\\LONG", "C:\\CMP\\SHORT");
    for (size_t i = 0; i < cases.size(); ++i)
      results.push_back(SameFileContents(("C:\\CMP\\A" + std::to_string(i)).c_str(),
                                         ("C:\\CMP\\B" + std::to_string(i)).c_str()));
    // A missing first file is not taken for an empty one, which would count as equal to anything.
    missingFirst = SameFileContents("C:\\CMP\\NONE", "C:\\CMP\\ONE");
    missingSecond = SameFileContents("C:\\CMP\\ONE", "C:\\CMP\\NONE");
  }));
  ASSERT_EQ(results.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i].same) << cases[i].name;
  EXPECT_EQ(shortWithStaleTail, 0);
  EXPECT_EQ(missingFirst, 0);
  EXPECT_EQ(missingSecond, 0);
}

TEST(ForceDeleteFile, DeletesReadOnlyFilesAndReportsMissingOnes) {
  TempMachine m;
  m.WriteFile("C:\\RO.TXT", "x");
  m.SetAttributes("C:\\RO.TXT", 0x27);
  m.MakeDirectory("C:\\DIR");
  auto pc = m.Boot();
  ASSERT_TRUE(pc);
  int16_t readOnly = 9, missing = 9, directory = 9;
  pc->Run([&] {
    readOnly = ForceDeleteFile("C:\\RO.TXT");
    missing = ForceDeleteFile("C:\\NONE.TXT");
    directory = ForceDeleteFile("C:\\DIR");
  });
  EXPECT_EQ(readOnly, 1);
  EXPECT_FALSE(m.Exists("C:\\RO.TXT"));
  // 0 covers both a file that was not there and a directory that stays, so it does not tell
  // whether something still exists under the name.
  EXPECT_EQ(missing, 0);
  EXPECT_EQ(directory, 0);
  EXPECT_TRUE(m.Exists("C:\\DIR"));
}

}  // namespace

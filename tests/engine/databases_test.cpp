// The database and index readers on files written byte by byte here (for
// the offsets) or by the product-side writers (for whole databases).
#include "engine/databases.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/name_rules.h"
#include "support/engine_machine.h"
#include "base/state.h"

namespace {

using namespace engine_test;

void PutU16(std::string& bytes, size_t offset, uint16_t value) {
  bytes[offset] = char(value & 0xFF);
  bytes[offset + 1] = char(value >> 8);
}
void PutU32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char(value >> (8 * i));
}

// A record laid out by hand from the offsets of the format, with the bytes
// that the reader must skip filled with noise.
std::string RawRecord() {
  std::string raw(509, '\x5A');
  memset(&raw[0], 0, 260);
  memcpy(&raw[0], "VMM32.VXD", 9);
  raw[260] = char(0xFF);  // location -1
  raw[261] = 0x27;
  raw[262] = 1;
  PutU16(raw, 263, 0x0102);
  PutU16(raw, 265, 0xFFFE);  // -2
  PutU16(raw, 267, 3);
  for (int i = 0; i < 5; ++i) memset(&raw[309 + 40 * i], 0, 40);
  memcpy(&raw[309], "WIN95_05.CAB", 12);
  memcpy(&raw[349], "WIN95_06.CAB:VMM32.VX_", 22);
  memcpy(&raw[389], "NOCAB", 5);
  return raw;
}

TEST(Databases, DecodesEveryFieldAtItsOffset) {
  std::string raw = RawRecord();
  SystemFileRecord record;
  DecodeSystemFileRecord(reinterpret_cast<const uint8_t*>(raw.data()), &record);
  EXPECT_STREQ(record.name, "VMM32.VXD");
  EXPECT_EQ(record.location, -1);
  EXPECT_EQ(record.attributes, 0x27);
  EXPECT_EQ(record.addFlag, 1);
  EXPECT_EQ(record.diskPasses, 0x0102);
  EXPECT_EQ(record.cdPasses, -2);
  EXPECT_EQ(record.cabCount, 3);
  EXPECT_STREQ(record.cabEntries[0], "WIN95_05.CAB");
  EXPECT_STREQ(record.cabEntries[1], "WIN95_06.CAB:VMM32.VX_");
  EXPECT_STREQ(record.cabEntries[2], "NOCAB");
  EXPECT_STREQ(record.cabEntries[3], "");
}

// Fields without a terminator stay inside their buffers, and such a name is
// never taken for a file name.
TEST(Databases, FieldsWithoutTerminatorAreCut) {
  std::string raw = RawRecord();
  memset(&raw[0], 'A', 260);
  memset(&raw[309 + 160], 'B', 40);
  SystemFileRecord record;
  DecodeSystemFileRecord(reinterpret_cast<const uint8_t*>(raw.data()), &record);
  EXPECT_EQ(strlen(record.name), 259u);
  EXPECT_EQ(strlen(record.cabEntries[4]), 39u);
  EXPECT_EQ(IsPlainFileName(record.name), 0);
}

TEST(Databases, PlainFileNames) {
  struct Case {
    const char* name;
    int16_t plain;
  } cases[] = {
      {"VMM32.VXD", 1},
      {"vga.drv", 1},
      {"A", 1},
      {"12345678.123", 1},
      {"$WIN~1.@_!", 1},
      {"NAME", 1},
      {"", 0},
      {".", 0},
      {"..", 0},
      {".EXT", 0},
      {"NAME.", 0},
      {"A.B.C", 0},
      {"123456789.TXT", 0},
      {"NAME.ABCD", 0},
      {"..\\WIN.INI", 0},
      {"C:X.DRV", 0},
      {"SYSTEM\\X.DRV", 0},
      {"X/Y.DRV", 0},
      {"*.DRV", 0},
      {"X?.DRV", 0},
      {"A B.DRV", 0},
      {"X>NUL", 0},
      {"X<Y", 0},
      {"X|Y", 0},
      {"X\"Y", 0},
      {"X+Y", 0},
      {"X,Y", 0},
      {"X;Y", 0},
      {"X=Y", 0},
      {"X[1]", 0},
      {"NUL", 0},
      {"con.txt", 0},
      {"LPT1", 0},
      {"COM3.DRV", 0},
      {"CLOCK$", 0},
      {"CONFIG.SYS", 1},
      {"\t", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPlainFileName(c.name), c.plain) << '"' << c.name << '"';
}

TEST(Databases, LocationDirectoryCodes) {
  strcpy(WindowsDir, "C:\\WIN");
  struct Case {
    int8_t code;
    const char* directory;
  } cases[] = {
      {0, "C:\\"},
      {1, "C:\\WIN"},
      {2, "C:\\WIN\\SYSTEM"},
      {3, "C:\\WIN\\SYSTEM\\IOSUBSYS"},
      {4, "C:\\WIN\\SYSTEM\\VMM32"},
      {5, "C:\\WIN\\FONTS"},
      {6, "C:\\WIN\\SYSBCKUP"},
      {7, "untouched"},
      {-1, "untouched"},
      {127, "untouched"},
  };
  for (const Case& c : cases) {
    SystemFileRecord record = {};
    record.location = c.code;
    char out[260] = "x";
    bool known = strcmp(c.directory, "untouched") != 0;
    EXPECT_EQ(RecordDirectory(&record, out), known) << int(c.code);
    EXPECT_STREQ(out, known ? c.directory : "") << int(c.code);
  }
  // A Windows directory so long that the suffix does not fit.
  memset(WindowsDir, 'W', 250);
  WindowsDir[250] = '\0';
  SystemFileRecord record = {};
  record.location = 3;
  char out[260] = "x";
  EXPECT_EQ(RecordDirectory(&record, out), 0);
  EXPECT_STREQ(out, "");
  WindowsDir[0] = '\0';
}

// EDISKCHK.DAT with counts 2, 1, 3, 0, 0, 0: every entry's fingerprint is
// 0xF000 plus its offset, so a read shows where it landed.
std::string HandMadeIndex() {
  const int16_t counts[6] = {2, 1, 3, 0, 0, 0};
  std::string bytes(23, '\x11');
  for (int i = 0; i < 6; ++i) PutU16(bytes, 11 + 2 * i, uint16_t(counts[i]));
  const int16_t kinds[6] = {1, 1, 1, 2, 2, 2};
  for (int e = 0; e < 6; ++e) {
    std::string entry(16, '\x22');
    PutU16(entry, 0, uint16_t(kinds[e]));
    PutU32(entry, 2, 0xF000u + uint32_t(bytes.size()));
    bytes += entry;
  }
  return bytes;
}

TEST(Databases, IndexListOffsets) {
  const int16_t counts[6] = {2, 1, 3, 0, 0, 0};
  struct Case {
    int16_t kind, list;
    int32_t start;
    int16_t length;
  } cases[] = {
      {1, 0, 23, 2},  {1, 1, 55, 1},  {2, 0, 71, 3},
      {2, 1, 119, 0}, {3, 0, 119, 0}, {3, 1, 119, 0},
  };
  for (const Case& c : cases) {
    int32_t start = -1;
    int16_t length = -1;
    ASSERT_EQ(IndexListPosition(counts, c.kind, c.list, &start, &length), 1);
    EXPECT_EQ(start, c.start) << c.kind << "/" << c.list;
    EXPECT_EQ(length, c.length) << c.kind << "/" << c.list;
  }
  int32_t start;
  int16_t length;
  EXPECT_EQ(IndexListPosition(counts, 4, 0, &start, &length), 0);
  EXPECT_EQ(IndexListPosition(counts, 1, 2, &start, &length), 0);
}

TEST(Databases, ReadFingerprintLandsOnItsEntry) {
  EngineMachine machine;
  struct Read {
    int16_t list, kind, index;
    int16_t result;
    uint32_t value;
  };
  std::vector<Read> reads = {
      {0, 1, 0, 1, 0xF000 + 23},
      {0, 1, 1, 1, 0xF000 + 39},
      {1, 1, 0, 1, 0xF000 + 55},
      {0, 2, 0, 1, 0xF000 + 71},
      {0, 2, 2, 1, 0xF000 + 103},
      // Outside the list: not the next list's first entry.
      {0, 1, 2, 0, 0},
      {0, 1, -1, 0, 0},
      {1, 2, 0, 0, 0},
      {0, 3, 0, 0, 0},
  };
  machine.WriteDatabases();
  machine.m.WriteFile(std::string(kEDiskDir) + "\\EDISKCHK.DAT",
                      HandMadeIndex());
  int status = machine.Run("", [&] {
    IndexFile index;
    ASSERT_EQ(OpenIndexFile(&index), 1);
    for (Read& r : reads) {
      uint32_t value = 0;
      int16_t result = ReadIndexFingerprint(&index, r.list, r.kind, r.index, &value);
      EXPECT_EQ(result, r.result) << r.list << "/" << r.kind << "/" << r.index;
      if (result) {
        EXPECT_EQ(value, r.value);
      }
    }
    CloseIndexFile(&index);
    strcpy(EDiskChkPath, "C:\\NOWHERE\\EDISKCHK.DAT");
    EXPECT_EQ(OpenIndexFile(&index), 0);
  });
  EXPECT_EQ(status, 0);
}

// Basic V32VXD.DAT: VMM32.VXD, A.VXD, B.VXD. Inline: "vmm32.vxd" (another
// case, no override), A.VXD (overrides), B.VXD adding (overrides and is
// added record 0), NEW.VXD adding (added record 1).
void KindTwoDatabases(EngineMachine& machine) {
  machine.Add(2, "VMM32.VXD", "", mkmachine::kNoFingerprint,
              mkmachine::LOC_VMM32);
  machine.Add(2, "A.VXD", "", mkmachine::kNoFingerprint);
  machine.Add(2, "B.VXD", "", mkmachine::kNoFingerprint);
  FileRecord lower;
  lower.name = "vmm32.vxd";
  lower.location = mkmachine::LOC_FONTS;
  machine.AddInline(2, lower);
  FileRecord a;
  a.name = "A.VXD";
  a.location = mkmachine::LOC_FONTS;
  a.attributes = 0x07;
  a.cabEntries = {"WIN95_09.CAB"};
  machine.AddInline(2, a);
  FileRecord b;
  b.name = "B.VXD";
  b.location = mkmachine::LOC_SYSBCKUP;
  b.addFlag = 1;
  machine.AddInline(2, b);
  FileRecord added;
  added.name = "NEW.VXD";
  added.addFlag = 1;
  machine.AddInline(2, added);
}

TEST(Databases, InlineOverrideAndAddedRecords) {
  EngineMachine machine;
  KindTwoDatabases(machine);
  machine.Add(1, "KERNEL32.DLL", "", mkmachine::kNoFingerprint);
  int status = machine.Run("", [&] {
    SystemFileRecord record;
    int16_t count = 0;
    ASSERT_EQ(ReadRecordCount("BASIC", "V32VXD.DAT", &count), 1);
    EXPECT_EQ(count, 3);
    ASSERT_EQ(ReadRecordCount("INLINE", "V32VXD.DAT", &count), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(ReadRecordCount("INLINE", "CSF.DAT", &count), 0);

    // The override is by exact name: "vmm32.vxd" does not replace VMM32.VXD.
    ASSERT_EQ(ReadRecord(2, 0, &record), 1);
    EXPECT_STREQ(record.name, "VMM32.VXD");
    EXPECT_EQ(record.location, mkmachine::LOC_VMM32);
    ASSERT_EQ(ReadRecord(2, 1, &record), 1);
    EXPECT_EQ(record.location, mkmachine::LOC_FONTS);
    EXPECT_EQ(record.attributes, 0x07);
    EXPECT_STREQ(record.cabEntries[0], "WIN95_09.CAB");
    ASSERT_EQ(ReadRecord(2, 2, &record), 1);
    EXPECT_EQ(record.location, mkmachine::LOC_SYSBCKUP);

    // Added records count only addFlag 1, in file order.
    ASSERT_EQ(ReadAddedRecord(2, 0, &record), 1);
    EXPECT_STREQ(record.name, "B.VXD");
    ASSERT_EQ(ReadAddedRecord(2, 1, &record), 1);
    EXPECT_STREQ(record.name, "NEW.VXD");
    EXPECT_EQ(ReadAddedRecord(2, 2, &record), 0);

    // The name search ignores case and finds the basic record.
    ASSERT_EQ(FindRecordByName(2, 3, "vmm32.vxd", &record), 1);
    EXPECT_STREQ(record.name, "VMM32.VXD");
    EXPECT_EQ(FindRecordByName(2, 2, "B.VXD", &record), 0);  // only 0-1

    // No inline file: the basic record, and no added record at all.
    ASSERT_EQ(ReadRecord(1, 0, &record), 1);
    EXPECT_STREQ(record.name, "KERNEL32.DLL");
    EXPECT_EQ(ReadAddedRecord(1, 0, &record), 0);
  });
  EXPECT_EQ(status, 0);
}

TEST(Databases, AddedRecordNeedsAnAddingRecord) {
  EngineMachine machine;
  FileRecord plain;
  plain.name = "X.DRV";
  machine.AddInline(3, plain);
  machine.AddInline(3, plain);
  int status = machine.Run("", [&] {
    SystemFileRecord record;
    EXPECT_EQ(ReadAddedRecord(3, 0, &record), 0);
  });
  EXPECT_EQ(status, 0);
}

TEST(Databases, FindRecordByNameWithNoRecords) {
  EngineMachine machine;
  machine.Add(3, "VGA.DRV", "", mkmachine::kNoFingerprint);
  int status = machine.Run("", [&] {
    SystemFileRecord record;
    memset(&record, 0x55, sizeof record);
    EXPECT_EQ(FindRecordByName(3, 0, "VGA.DRV", &record), 0);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) ASSERT_EQ(bytes[i], 0) << i;
    // A count beyond the file: records that cannot be read are passed
    // over, and an empty name never matches the zero-filled buffer.
    EXPECT_EQ(FindRecordByName(3, 5, "", &record), 0);
    EXPECT_EQ(FindRecordByName(3, 5, "vga.drv", &record), 1);
  });
  EXPECT_EQ(status, 0);
}

// A basic file cut inside its second record: that record and every later
// one fail, and a failed read leaves the caller's buffer as it was.
TEST(Databases, TruncatedBasicFile) {
  EngineMachine machine;
  machine.Add(1, "ONE.DLL", "", mkmachine::kNoFingerprint);
  machine.Add(1, "TWO.DLL", "", mkmachine::kNoFingerprint);
  machine.WriteDatabases();
  std::string full = mkmachine::EncodeDatabase(machine.basic[1]);
  machine.m.WriteFile(std::string(kEDiskDir) + "\\BASIC\\CSF.DAT",
                      full.substr(0, 21 + 509 + 100));
  int status = machine.Run("", [&] {
    SystemFileRecord record;
    ASSERT_EQ(ReadBasicRecord(1, 0, &record), 1);
    EXPECT_STREQ(record.name, "ONE.DLL");
    EXPECT_EQ(ReadBasicRecord(1, 1, &record), 0);
    EXPECT_STREQ(record.name, "ONE.DLL");
    // No inline file: a failed basic read is still a failure.
    EXPECT_EQ(ReadRecord(1, 1, &record), 0);
    EXPECT_EQ(ReadBasicRecord(1, -1, &record), 0);
    EXPECT_EQ(ReadBasicRecord(4, 0, &record), 0);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace

namespace {

// An inline file of nine records read across several blocks: the override
// and the added records beyond the first block are found, and a file cut
// inside a record stops at the last whole one.
TEST(Databases, InlineFileLongerThanOneRead) {
  EngineMachine machine;
  machine.Add(1, "LATE.DLL", "", mkmachine::kNoFingerprint);
  for (int i = 0; i < 9; ++i) {
    FileRecord record;
    record.name = i == 6 ? "LATE.DLL" : "FILL" + std::to_string(i) + ".DLL";
    record.location = i == 6 ? mkmachine::LOC_FONTS : mkmachine::LOC_SYSTEM;
    record.addFlag = i % 2;  // 1, 3, 5, 7 add
    machine.AddInline(1, record);
  }
  machine.WriteDatabases();
  std::string full = mkmachine::EncodeDatabase(machine.inlineRecords[1]);
  int status = machine.Run("", [&] {
    SystemFileRecord record;
    ASSERT_EQ(ReadRecord(1, 0, &record), 1);
    EXPECT_EQ(record.location, mkmachine::LOC_FONTS);
    ASSERT_EQ(ReadAddedRecord(1, 3, &record), 1);
    EXPECT_STREQ(record.name, "FILL7.DLL");
    EXPECT_EQ(ReadAddedRecord(1, 4, &record), 0);
  });
  EXPECT_EQ(status, 0);

  machine.m.WriteFile(std::string(kEDiskDir) + "\\INLINE\\CSF.DAT",
                      full.substr(0, 21 + 509 * 6 + 300));
  status = machine.Run("", [&] {
    SystemFileRecord record;
    ASSERT_EQ(ReadRecord(1, 0, &record), 1);
    EXPECT_EQ(record.location, mkmachine::LOC_SYSTEM);  // record 6 is cut
    ASSERT_EQ(ReadAddedRecord(1, 2, &record), 1);
    EXPECT_STREQ(record.name, "FILL5.DLL");
    EXPECT_EQ(ReadAddedRecord(1, 3, &record), 0);
  });
  EXPECT_EQ(status, 0);
}

// The held-open files of a walk read every record as the one-shot readers
// do: overrides and adding records inside and beyond the table of inline
// names (the first of two records of one name wins), windows read forwards,
// backwards and after a change of kind, and records past the file's end.
std::string RecordText(const SystemFileRecord& r) {
  std::string text = std::string(r.name) + "|" + std::to_string(r.location) + "|" +
                     std::to_string(r.attributes) + "|" + std::to_string(r.addFlag) + "|" +
                     std::to_string(r.diskPasses) + "|" + std::to_string(r.cdPasses) + "|" +
                     std::to_string(r.cabCount);
  for (const char* cab : r.cabEntries) text += std::string("|") + cab;
  return text;
}

TEST(Databases, HeldOpenFilesReadAsTheOneShotReaders) {
  EngineMachine machine;
  const int kBasic = 9;
  for (int i = 0; i < kBasic; ++i)
    machine.Add(1, "B" + std::to_string(i) + ".DLL", "", mkmachine::kNoFingerprint);
  machine.Add(2, "ONLY.VXD", "", mkmachine::kNoFingerprint);
  // More inline records than the table holds; B3 is overridden twice inside
  // it, B5 beyond it, B7 both inside and beyond.
  const int kInline = INLINE_TABLE + 8;
  for (int i = 0; i < kInline; ++i) {
    FileRecord record;
    record.name = "I" + std::to_string(i) + ".DLL";
    if (i == 4 || i == 9) record.name = "B3.DLL";
    if (i == INLINE_TABLE + 2) record.name = "B5.DLL";
    if (i == 30 || i == INLINE_TABLE + 5) record.name = "B7.DLL";
    record.location = int8_t(i % 7);
    record.cdPasses = int16_t(i);
    record.addFlag = (i % 9 == 0 || i > INLINE_TABLE) ? 1 : 0;
    machine.AddInline(1, record);
  }
  machine.WriteDatabases();
  std::string full = mkmachine::EncodeDatabase(machine.basic[1]);
  int status = machine.Run("", [&] {
    struct Read {
      int16_t kind, list, i;
    };
    std::vector<Read> reads;
    for (int16_t i = 0; i <= kBasic; ++i) reads.push_back({1, 0, i});
    for (int16_t i = kBasic; i >= -1; --i) reads.push_back({1, 0, i});
    for (int16_t i = 0; i < 20; ++i) reads.push_back({1, 1, i});
    reads.push_back({2, 0, 0});
    reads.push_back({2, 1, 0});
    reads.push_back({1, 0, 7});
    reads.push_back({1, 0, 5});
    RecordFiles files;
    StartRecordFiles(&files);
    for (const Read& r : reads) {
      SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.list) + "/" +
                   std::to_string(r.i));
      SystemFileRecord once, held;
      memset(&once, 0, sizeof once);
      memset(&held, 0, sizeof held);
      int16_t expected = r.list == 0 ? ReadRecord(r.kind, r.i, &once)
                                     : ReadAddedRecord(r.kind, r.i, &once);
      ASSERT_EQ(ReadListRecord(&files, r.kind, r.list, r.i, &held), expected);
      if (expected) {
        EXPECT_EQ(RecordText(held), RecordText(once));
      }
    }
    SystemFileRecord record;
    ASSERT_EQ(ReadListRecord(&files, 1, 0, 3, &record), 1);
    EXPECT_EQ(record.cdPasses, 4) << "the first of two overrides";
    ASSERT_EQ(ReadListRecord(&files, 1, 0, 5, &record), 1);
    EXPECT_EQ(record.cdPasses, INLINE_TABLE + 2) << "an override beyond the table";
    ASSERT_EQ(ReadListRecord(&files, 1, 0, 7, &record), 1);
    EXPECT_EQ(record.cdPasses, 30);
    CloseRecordFiles(&files);
  });
  EXPECT_EQ(status, 0);

  // A basic file cut inside its third record.
  machine.m.WriteFile(std::string(kEDiskDir) + "\\BASIC\\CSF.DAT",
                      full.substr(0, 21 + 509 * 2 + 100));
  status = machine.Run("", [&] {
    RecordFiles files;
    StartRecordFiles(&files);
    SystemFileRecord record;
    EXPECT_EQ(ReadListRecord(&files, 1, 0, 1, &record), 1);
    EXPECT_EQ(ReadListRecord(&files, 1, 0, 2, &record), 0);
    EXPECT_EQ(ReadListRecord(&files, 1, 0, 0, &record), 1);
    EXPECT_STREQ(record.name, "B0.DLL");
    CloseRecordFiles(&files);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace

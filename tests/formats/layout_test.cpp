// Byte layouts of the writers, checked at the offsets of the file formats
// (not through the readers of `rescue`): every field at its offset, little-
// endian, NUL-terminated inside its fixed size, and the sizes of whole files.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "mkmachine/formats.h"

using namespace mkmachine;

namespace {

uint16_t U16(const std::string& b, size_t at) {
  return uint16_t(uint8_t(b.at(at)) | uint8_t(b.at(at + 1)) << 8);
}
uint32_t U32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b.at(at))) | uint32_t(uint8_t(b.at(at + 1))) << 8 |
         uint32_t(uint8_t(b.at(at + 2))) << 16 | uint32_t(uint8_t(b.at(at + 3))) << 24;
}
// The NUL-terminated text of a field; fails when the field has no NUL.
std::string Text(const std::string& b, size_t at, size_t size) {
  std::string field = b.substr(at, size);
  size_t nul = field.find('\0');
  EXPECT_NE(nul, std::string::npos) << "field at " << at << " has no NUL";
  return field.substr(0, nul);
}
bool AllZero(const std::string& b, size_t at, size_t size) {
  return b.substr(at, size).find_first_not_of('\0') == std::string::npos;
}

FileRecord SampleRecord() {
  FileRecord r;
  r.name = "VMM32.VXD";
  r.location = -1;  // signed byte
  r.attributes = 0x27;
  r.addFlag = 1;
  r.diskPasses = 3;
  r.cdPasses = -2;  // signed 16-bit, written as 0xFFFE
  r.cabEntries = {"WIN95_05.CAB", "WIN95_06.CAB:VMM32.VX_", "NOCAB"};
  return r;
}

}  // namespace

TEST(RecordLayout, EveryFieldAtItsOffset) {
  std::string b = EncodeRecord(SampleRecord());
  ASSERT_EQ(b.size(), 509u);
  EXPECT_EQ(Text(b, 0, 260), "VMM32.VXD");
  EXPECT_TRUE(AllZero(b, 9, 251)) << "the rest of the name field is zero";
  EXPECT_EQ(uint8_t(b[260]), 0xFF);
  EXPECT_EQ(uint8_t(b[261]), 0x27);
  EXPECT_EQ(uint8_t(b[262]), 1);
  EXPECT_EQ(U16(b, 263), 3);
  EXPECT_EQ(U16(b, 265), 0xFFFE);
  EXPECT_EQ(U16(b, 267), 3) << "cabCount is the number of entries";
  EXPECT_TRUE(AllZero(b, 269, 40)) << "the 40 bytes not interpreted";
  EXPECT_EQ(Text(b, 309, 40), "WIN95_05.CAB");
  EXPECT_EQ(Text(b, 349, 40), "WIN95_06.CAB:VMM32.VX_");
  EXPECT_EQ(Text(b, 389, 40), "NOCAB");
  EXPECT_TRUE(AllZero(b, 429, 80)) << "unused entries 3 and 4";
}

TEST(RecordLayout, FieldsThatDoNotFitAreRefused) {
  struct Case {
    const char* fault;
    FileRecord record;
  };
  FileRecord longName = SampleRecord();
  longName.name = std::string(260, 'A');  // no room for the NUL
  FileRecord sixEntries = SampleRecord();
  sixEntries.cabEntries = {"A", "B", "C", "D", "E", "F"};
  FileRecord longEntry = SampleRecord();
  longEntry.cabEntries = {std::string(40, 'C')};
  for (const Case& c : {Case{"260-byte name", longName}, Case{"six entries", sixEntries},
                        Case{"40-byte entry", longEntry}})
    EXPECT_THROW(EncodeRecord(c.record), std::invalid_argument) << c.fault;

  FileRecord fits = SampleRecord();
  fits.name = std::string(259, 'A');
  fits.cabEntries = {std::string(39, 'C'), "B", "C", "D", "E"};
  std::string b = EncodeRecord(fits);
  EXPECT_EQ(Text(b, 0, 260).size(), 259u);
  EXPECT_EQ(Text(b, 309, 40).size(), 39u);
  EXPECT_EQ(U16(b, 267), 5);
}

TEST(DatabaseLayout, CountAt19AndRecordsFrom21) {
  std::vector<FileRecord> records(3, SampleRecord());
  records[1].name = "SECOND.DLL";
  records[2].name = "THIRD.DRV";
  std::string b = EncodeDatabase(records);
  ASSERT_EQ(b.size(), 21u + 3 * 509);
  EXPECT_EQ(U16(b, 19), 3);
  EXPECT_EQ(Text(b, 21 + 509 * 1, 260), "SECOND.DLL");
  EXPECT_EQ(Text(b, 21 + 509 * 2, 260), "THIRD.DRV");
  EXPECT_EQ(uint8_t(b[21 + 509 * 2 + 261]), 0x27);

  std::string empty = EncodeDatabase({});
  EXPECT_EQ(empty.size(), 21u);
  EXPECT_EQ(U16(empty, 19), 0);
}

TEST(IndexLayout, CountsAndListStarts) {
  // Counts 2, 1, 3, 0, 0, 0: the basic list of kind 2 starts at
  // 23 + 16 x 3 = 71 and its (empty) added list at 71 + 16 x 3 = 119.
  FingerprintIndex index;
  index.basic[1] = {{1, 0x11111111}, {1, 0x22222222}};
  index.added[1] = {{1, 0x33333333}};
  index.basic[2] = {{2, 0xA0000001}, {2, kNoFingerprint}, {2, 0xA0000003}};
  std::string b = EncodeFingerprintIndex(index);
  ASSERT_EQ(b.size(), 119u);
  const uint16_t counts[6] = {2, 1, 3, 0, 0, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(U16(b, 11 + 2 * i), counts[i]) << "count " << i;
  EXPECT_EQ(U16(b, 23), 1);
  EXPECT_EQ(U32(b, 23 + 2), 0x11111111u);
  EXPECT_EQ(U32(b, 39 + 2), 0x22222222u);
  EXPECT_EQ(U32(b, 55 + 2), 0x33333333u) << "added 1 follows basic 1";
  EXPECT_EQ(U16(b, 71), 2) << "the entry's kind";
  EXPECT_EQ(U32(b, 71 + 2), 0xA0000001u);
  EXPECT_EQ(U32(b, 87 + 2), 0xFFFFFFFFu);
  EXPECT_EQ(U32(b, 103 + 2), 0xA0000003u);
}

TEST(CatalogueLayout, TrackedItems) {
  std::string b = EncodeItemCatalogue({{17, "Registry"}, {12, "C:\\CONFIG.SYS"}});
  ASSERT_EQ(b.size(), 12u + 2 * 295);
  EXPECT_EQ(U32(b, 12), 17u);
  EXPECT_EQ(Text(b, 12 + 8, 287), "Registry");
  EXPECT_EQ(U32(b, 12 + 295), 12u);
  EXPECT_EQ(Text(b, 12 + 295 + 8, 287), "C:\\CONFIG.SYS");
  EXPECT_THROW(EncodeItemCatalogue({{1, std::string(287, 'x')}}), std::invalid_argument);
  EXPECT_EQ(EncodeItemCatalogue({}).size(), 12u) << "a catalogue of only its header";
}

TEST(CatalogueLayout, Snapshots) {
  std::string b = EncodeSnapshotCatalogue({{"SNAP01", 0, 1}, {"SNAP02", 1, 1}, {"SNAP03", 0, 0}});
  ASSERT_EQ(b.size(), 12u + 3 * 203);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(AllZero(b, 12 + 203 * i, 69));
  EXPECT_EQ(Text(b, 12 + 69, 131), "SNAP01");
  EXPECT_EQ(U16(b, 12 + 200), 0);
  EXPECT_EQ(uint8_t(b[12 + 202]), 1);
  EXPECT_EQ(Text(b, 12 + 203 + 69, 131), "SNAP02");
  EXPECT_EQ(U16(b, 12 + 203 + 200), 1);
  EXPECT_EQ(uint8_t(b[12 + 406 + 202]), 0);
  EXPECT_THROW(EncodeSnapshotCatalogue({{std::string(131, 'S'), 0, 1}}), std::invalid_argument);
}

TEST(CatalogueLayout, SnapshotFileNames) {
  EXPECT_EQ(SnapshotFileName(17), "00000017.RFB");
  EXPECT_EQ(SnapshotFileName(0), "00000000.RFB");
  EXPECT_EQ(SnapshotFileName(12345678), "12345678.RFB");
}

TEST(PayloadLayout, PlainAndPacked) {
  std::string content = "DEVICE=HIMEM.SYS\r\nFILES=40\r\n";
  std::string plain = EncodePayload(content, Packing{});
  ASSERT_EQ(plain.size(), 16 + content.size());
  EXPECT_EQ(U16(plain, 14), 0);
  EXPECT_EQ(plain.substr(16), content);

  Packing packing;
  packing.packed = true;
  packing.literals = ImplodeLiterals::Ascii;
  packing.dictionary = 2048;
  std::string packed = EncodePayload(content, packing);
  EXPECT_EQ(U16(packed, 14), 1);
  EXPECT_EQ(packed.substr(16), Implode(content, ImplodeLiterals::Ascii, 2048))
      << "the payload is the imploded stream, nothing after it";
  EXPECT_EQ(uint8_t(packed[16]), 1) << "ASCII literal mode";
  EXPECT_EQ(uint8_t(packed[17]), 5) << "2048-byte dictionary";

  std::string empty = EncodePayload("", Packing{});
  EXPECT_EQ(empty.size(), 16u) << "an empty file is the header alone";
}

TEST(TextFiles, LinesEndInCrLf) {
  EXPECT_EQ(CrLf("a\nb\r\nc"), "a\r\nb\r\nc");
  EXPECT_EQ(CrLf("\n\n"), "\r\n\r\n");

  struct Case {
    const char* file;
    std::string text;
  };
  for (const Case& c : {Case{"MEDICBOX.INI", MedicboxIni("C:\\MEDICBOX", 1)},
                        Case{"WIN.INI", WinIni("C:\\WINDOWS")},
                        Case{"SYSTEM.INI", SystemIni({"drivers=mmsystem.dll power.drv"})},
                        Case{"MSDOS.SYS", MsdosSys("C:\\WINDOWS")},
                        Case{"CONFIG.SYS", ConfigSys("windows")},
                        Case{"AUTOEXEC.BAT", AutoexecBat("C:\\WINDOWS", "windows")}}) {
    for (size_t i = 0; i < c.text.size(); ++i)
      if (c.text[i] == '\n') {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(c.text[i - 1], '\r') << c.file << ": a bare LF at " << i;
      }
    EXPECT_EQ(c.text.substr(c.text.size() - 2), "\r\n") << c.file << " ends its last line";
  }
}

TEST(TextFiles, SettingsAndBootSection) {
  std::string ini = MedicboxIni("C:\\MEDICBOX", 2);
  EXPECT_EQ(ini.rfind("[Setup]\r\nMedicBoxDir=C:\\MEDICBOX\r\nEDiskUsed=2\r\n", 0), 0u);
  EXPECT_EQ(MedicboxIni("C:\\MEDICBOX", -1).find("EDiskUsed"), std::string::npos);

  std::string system = SystemIni({"shell=Explorer.exe", "drivers=mmsystem.dll power.drv"});
  EXPECT_EQ(system.rfind("[boot]\r\nshell=Explorer.exe\r\ndrivers=mmsystem.dll power.drv\r\n", 0),
            0u);
  EXPECT_NE(system.find("\r\n[boot.description]\r\n"), std::string::npos);

  std::string win = WinIni("C:\\WINDOWS");
  EXPECT_EQ(win.rfind("[windows]\r\nload=\r\nrun=\r\n", 0), 0u) << "run= before any RunOnce";
}

TEST(TextFiles, MsdosSysIsAboveTheSizeThatCountsAsDamaged) {
  std::string msdos = MsdosSys("C:\\WINDOWS");
  EXPECT_GT(msdos.size(), 1024u);
  EXPECT_EQ(msdos.rfind("[Paths]\r\nWinDir=C:\\WINDOWS\r\nWinBootDir=C:\\WINDOWS\r\nHostWinBootDrv=C\r\n", 0),
            0u);
  EXPECT_GT(MsdosSys("D:\\WIN95").size(), 1024u);
}

TEST(Locations, DirectoriesOfTheSevenCodes) {
  const char* expected[7] = {"C:\\",
                             "C:\\WINDOWS",
                             "C:\\WINDOWS\\SYSTEM",
                             "C:\\WINDOWS\\SYSTEM\\IOSUBSYS",
                             "C:\\WINDOWS\\SYSTEM\\VMM32",
                             "C:\\WINDOWS\\FONTS",
                             "C:\\WINDOWS\\SYSBCKUP"};
  for (int8_t code = 0; code < 7; ++code)
    EXPECT_EQ(LocationDirectory(code, "C:\\WINDOWS"), expected[code]);
  EXPECT_THROW(LocationDirectory(7, "C:\\WINDOWS"), std::invalid_argument);
  EXPECT_THROW(LocationDirectory(-1, "C:\\WINDOWS"), std::invalid_argument);
}

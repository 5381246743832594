// Writers of the files that the product's Windows side leaves for `rescue`:
// the system-file databases, the fingerprint index, the snapshot catalogues,
// snapshot payload files and the CR LF text files of an installation. Each
// writer returns the file's exact bytes; the machine builder (machine.h)
// puts them on disk. Integers are little-endian, strings NUL-terminated in
// fixed fields, as the formats lay down.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "implode.h"

namespace mkmachine {

using Bytes = std::string;

// ------------------------------------------------- system-file databases

constexpr size_t kDatabaseHeaderSize = 21;   // 19 free bytes, recordCount
constexpr size_t kRecordSize = 509;
constexpr size_t kMaxCabEntries = 5;
constexpr size_t kCabEntrySize = 40;
constexpr size_t kNameFieldSize = 260;

// Location codes of a record: the directory its file lives in.
enum Location : int8_t {
  LOC_ROOT = 0,        // C:\     (the path gets two backslashes)
  LOC_WINDOWS = 1,     // WindowsDir
  LOC_SYSTEM = 2,      // WindowsDir\SYSTEM
  LOC_IOSUBSYS = 3,    // WindowsDir\SYSTEM\IOSUBSYS
  LOC_VMM32 = 4,       // WindowsDir\SYSTEM\VMM32
  LOC_FONTS = 5,       // WindowsDir\FONTS
  LOC_SYSBCKUP = 6,    // WindowsDir\SYSBCKUP
};

// One SystemFileRecord. cabCount is written as cabEntries.size().
struct FileRecord {
  std::string name;
  int8_t location = LOC_SYSTEM;
  uint8_t attributes = 0x20;
  uint8_t addFlag = 0;        // inline files: 1 adds a file, else overrides
  int16_t diskPasses = 1;
  int16_t cdPasses = 1;
  std::vector<std::string> cabEntries;  // "WIN95_05.CAB", "CAB:INNER", "NOCAB"
};

// The 509 bytes of a record. Throws std::invalid_argument for a name of 260
// bytes or more, more than five entries or an entry of 40 bytes or more.
Bytes EncodeRecord(const FileRecord& record);
// A whole database file (basic or inline): header and records.
Bytes EncodeDatabase(const std::vector<FileRecord>& records);

// The DOS directory of a location code, given the Windows directory.
std::string LocationDirectory(int8_t location, const std::string& windowsDir);

// -------------------------------------------------- the fingerprint index

constexpr size_t kIndexHeaderSize = 23;      // 11 free bytes, six counts
constexpr size_t kIndexEntrySize = 16;
constexpr uint32_t kNoFingerprint = 0xFFFFFFFFu;

struct IndexEntry {
  int16_t kind = 1;
  uint32_t fingerprint = kNoFingerprint;
};

// basic[k] and added[k] for database kinds k = 1..3 ([0] is not written).
struct FingerprintIndex {
  std::vector<IndexEntry> basic[4];
  std::vector<IndexEntry> added[4];
};

// EDISKCHK.DAT: six counts, then the lists basic 1, added 1, basic 2 ...
Bytes EncodeFingerprintIndex(const FingerprintIndex& index);

// The fingerprint of a file's content, by the engine's own two-block rule.
uint32_t FingerprintOfBytes(std::string_view content);
// The fingerprint of a host file, by the same rule; 0 when it cannot be
// opened, as the engine reports it.
uint32_t FingerprintOfHostFile(const std::string& path);

// --------------------------------------------------- snapshot catalogues

constexpr size_t kCatalogueHeaderSize = 12;
constexpr size_t kItemRecordSize = 295;
constexpr size_t kItemTextSize = 287;
constexpr size_t kSnapshotRecordSize = 203;
constexpr size_t kSnapshotNameSize = 131;

struct TrackedItem {
  uint32_t id = 0;
  std::string text;          // searched for a key such as "Registry"
};
struct Snapshot {
  std::string name;          // the snapshot's folder in DATA
  int16_t excluded = 0;      // 1: never chosen
  uint8_t usable = 1;        // 1: may be chosen
};

Bytes EncodeItemCatalogue(const std::vector<TrackedItem>& items);       // RFTRACK.DAT
Bytes EncodeSnapshotCatalogue(const std::vector<Snapshot>& snapshots);  // RFSNAPS.DAT

// "00000017.RFB": the snapshot file name of an item.
std::string SnapshotFileName(uint32_t itemId);

// ---------------------------------------------------- snapshot payloads

constexpr size_t kPayloadHeaderSize = 16;

struct Packing {
  bool packed = false;       // false: the content as it is
  ImplodeLiterals literals = ImplodeLiterals::Binary;
  uint16_t dictionary = 4096;
};

// A payload file: 14 free bytes, `packed` (0 or 1), then the content or its
// imploded stream.
Bytes EncodePayload(std::string_view content, const Packing& packing);

// ------------------------------------------------------------ text files

// Turns every LF into CR LF (the text already holding CR LF stays as it is).
Bytes CrLf(std::string_view text);

// MEDICBOX.INI of the Windows directory: [Setup] with MedicBoxDir and, when
// ediskUsed is not negative, EDiskUsed.
Bytes MedicboxIni(const std::string& productDir, int ediskUsed);
// WIN.INI with a [windows] section holding load= and run=.
Bytes WinIni(const std::string& windowsDir);
// SYSTEM.INI: the [boot] lines given ("key=value"), then the other sections.
Bytes SystemIni(const std::vector<std::string>& bootLines);
// The Windows 95 MSDOS.SYS of an installation in windowsDir (more than 1024
// bytes, as Windows needs it).
Bytes MsdosSys(const std::string& windowsDir);
Bytes ConfigSys(std::string_view flavour);
Bytes AutoexecBat(const std::string& windowsDir, std::string_view flavour);

}  // namespace mkmachine

// Byte layouts of the product's files. Every field is written at its offset
// by PutU16 / PutU32 / PutText into a buffer of the file's exact size; bytes
// that `rescue` does not interpret carry a recognisable signature so that a
// dump shows whose file it is.
#include "formats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "engine/fingerprint.h"

namespace mkmachine {
namespace {

void PutU16(Bytes& out, size_t offset, uint16_t value) {
  out[offset] = char(value & 0xFF);
  out[offset + 1] = char(value >> 8);
}

void PutU32(Bytes& out, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[offset + i] = char((value >> (8 * i)) & 0xFF);
}

// A NUL-terminated text in a field of `size` bytes (the rest stays zero).
void PutText(Bytes& out, size_t offset, size_t size, std::string_view text,
             const char* what) {
  if (text.size() >= size)
    throw std::invalid_argument(std::string(what) + " \"" + std::string(text) +
                                "\" does not fit its " + std::to_string(size) +
                                "-byte field");
  std::memcpy(&out[offset], text.data(), text.size());
}

// The free bytes at the start of a header: a signature, zero-padded.
void PutSignature(Bytes& out, size_t size, const char* signature) {
  std::memcpy(&out[0], signature, std::min(size, std::strlen(signature)));
}

int16_t CheckedCount(size_t count, const char* what) {
  if (count > 32767)
    throw std::invalid_argument(std::string("too many ") + what + " for a " +
                                "signed 16-bit count: " + std::to_string(count));
  return int16_t(count);
}

}  // namespace

// ------------------------------------------------- system-file databases

// SystemFileRecord: name 0 (260), location 260, attributes 261, addFlag 262,
// diskPasses 263, cdPasses 265, cabCount 267, 40 free bytes at 269, five
// 40-byte cabEntries at 309.
Bytes EncodeRecord(const FileRecord& record) {
  if (record.cabEntries.size() > kMaxCabEntries)
    throw std::invalid_argument("record " + record.name + " has more than " +
                                "five cabinet entries");
  Bytes out(kRecordSize, '\0');
  PutText(out, 0, kNameFieldSize, record.name, "record name");
  out[260] = char(record.location);
  out[261] = char(record.attributes);
  out[262] = char(record.addFlag);
  PutU16(out, 263, uint16_t(record.diskPasses));
  PutU16(out, 265, uint16_t(record.cdPasses));
  PutU16(out, 267, uint16_t(record.cabEntries.size()));
  for (size_t i = 0; i < record.cabEntries.size(); ++i)
    PutText(out, 309 + kCabEntrySize * i, kCabEntrySize, record.cabEntries[i],
            "cabinet entry");
  return out;
}

// Header: 19 free bytes, recordCount at 19; records from 21, back to back.
Bytes EncodeDatabase(const std::vector<FileRecord>& records) {
  Bytes out(kDatabaseHeaderSize, '\0');
  PutSignature(out, 19, "MEDICBOX SFDB 1\x1A");
  PutU16(out, 19, uint16_t(CheckedCount(records.size(), "records")));
  out.reserve(kDatabaseHeaderSize + kRecordSize * records.size());
  for (const FileRecord& record : records) out += EncodeRecord(record);
  return out;
}

std::string LocationDirectory(int8_t location, const std::string& windowsDir) {
  switch (location) {
    case LOC_ROOT: return "C:\\";
    case LOC_WINDOWS: return windowsDir;
    case LOC_SYSTEM: return windowsDir + "\\SYSTEM";
    case LOC_IOSUBSYS: return windowsDir + "\\SYSTEM\\IOSUBSYS";
    case LOC_VMM32: return windowsDir + "\\SYSTEM\\VMM32";
    case LOC_FONTS: return windowsDir + "\\FONTS";
    case LOC_SYSBCKUP: return windowsDir + "\\SYSBCKUP";
  }
  throw std::invalid_argument("no directory for location code " +
                              std::to_string(int(location)));
}

// -------------------------------------------------- the fingerprint index

// Header: 11 free bytes, then basicCount1, addedCount1, basicCount2,
// addedCount2, basicCount3, addedCount3 at 11..21. Entries from 23: kind at
// 0, fingerprint at 2, 10 free bytes (the entry's position in its list).
Bytes EncodeFingerprintIndex(const FingerprintIndex& index) {
  Bytes out(kIndexHeaderSize, '\0');
  PutSignature(out, 11, "EDISKCHK1\x1A");
  size_t offset = 11;
  for (int kind = 1; kind <= 3; ++kind) {
    PutU16(out, offset, uint16_t(CheckedCount(index.basic[kind].size(), "entries")));
    PutU16(out, offset + 2, uint16_t(CheckedCount(index.added[kind].size(), "entries")));
    offset += 4;
  }
  for (int kind = 1; kind <= 3; ++kind) {
    for (const std::vector<IndexEntry>* list : {&index.basic[kind], &index.added[kind]}) {
      for (size_t i = 0; i < list->size(); ++i) {
        Bytes entry(kIndexEntrySize, '\0');
        PutU16(entry, 0, uint16_t((*list)[i].kind));
        PutU32(entry, 2, (*list)[i].fingerprint);
        PutU16(entry, 6, uint16_t(i));
        out += entry;
      }
    }
  }
  return out;
}

namespace {

struct MemorySource {
  std::string_view content;
};

uint16_t ReadMemoryBlock(void* source, int32_t offset, uint8_t* block) {
  std::string_view content = static_cast<MemorySource*>(source)->content;
  if (offset < 0 || size_t(offset) >= content.size()) return 0;
  size_t count = std::min<size_t>(FINGERPRINT_BLOCK_SIZE, content.size() - offset);
  std::memcpy(block, content.data() + offset, count);
  return uint16_t(count);
}

uint16_t ReadHostBlock(void* source, int32_t offset, uint8_t* block) {
  int fd = *static_cast<int*>(source);
  ssize_t got = pread(fd, block, FINGERPRINT_BLOCK_SIZE, offset);
  return got > 0 ? uint16_t(got) : 0;
}

}  // namespace

uint32_t FingerprintOfBytes(std::string_view content) {
  if (content.size() > 0x7FFFFFFF)
    throw std::invalid_argument("content too large for a DOS file");
  MemorySource source{content};
  return FingerprintOfBlocks(int32_t(content.size()), ReadMemoryBlock, &source);
}

uint32_t FingerprintOfHostFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  off_t length = lseek(fd, 0, SEEK_END);
  uint32_t total = 0;
  if (length >= 0 && length <= 0x7FFFFFFF)
    total = FingerprintOfBlocks(int32_t(length), ReadHostBlock, &fd);
  close(fd);
  return total;
}

// --------------------------------------------------- snapshot catalogues

// RFTRACK.DAT: 12 free bytes, then 295-byte items: itemId at 0, 4 free
// bytes, itemText at 8 (287).
Bytes EncodeItemCatalogue(const std::vector<TrackedItem>& items) {
  Bytes out(kCatalogueHeaderSize, '\0');
  PutSignature(out, kCatalogueHeaderSize, "RFTRACK1\x1A");
  for (const TrackedItem& item : items) {
    Bytes record(kItemRecordSize, '\0');
    PutU32(record, 0, item.id);
    PutText(record, 8, kItemTextSize, item.text, "item text");
    out += record;
  }
  if (out.size() > 65535)
    throw std::invalid_argument("item catalogue longer than 65535 bytes");
  return out;
}

// RFSNAPS.DAT: 12 free bytes, then 203-byte snapshots: 69 free bytes,
// snapshotName at 69 (131), excluded at 200, usable at 202.
Bytes EncodeSnapshotCatalogue(const std::vector<Snapshot>& snapshots) {
  Bytes out(kCatalogueHeaderSize, '\0');
  PutSignature(out, kCatalogueHeaderSize, "RFSNAPS1\x1A");
  for (const Snapshot& snapshot : snapshots) {
    Bytes record(kSnapshotRecordSize, '\0');
    PutText(record, 69, kSnapshotNameSize, snapshot.name, "snapshot name");
    PutU16(record, 200, uint16_t(snapshot.excluded));
    record[202] = char(snapshot.usable);
    out += record;
  }
  if (out.size() > 65535)
    throw std::invalid_argument("snapshot catalogue longer than 65535 bytes");
  return out;
}

std::string SnapshotFileName(uint32_t itemId) {
  char name[16];
  std::snprintf(name, sizeof name, "%08lu.RFB", static_cast<unsigned long>(itemId));
  return name;
}

// ---------------------------------------------------- snapshot payloads

// 14 free bytes (a signature and the content's length at 8), packed at 14,
// the payload from 16.
Bytes EncodePayload(std::string_view content, const Packing& packing) {
  Bytes out(kPayloadHeaderSize, '\0');
  PutSignature(out, 8, "RFBDATA\x1A");
  PutU32(out, 8, uint32_t(content.size()));
  PutU16(out, 14, packing.packed ? 1 : 0);
  if (packing.packed)
    out += Implode(content, packing.literals, packing.dictionary);
  else
    out.append(content);
  return out;
}

// ------------------------------------------------------------ text files

Bytes CrLf(std::string_view text) {
  Bytes out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

Bytes MedicboxIni(const std::string& productDir, int ediskUsed) {
  std::string text = "[Setup]\nMedicBoxDir=" + productDir + "\n";
  if (ediskUsed >= 0) text += "EDiskUsed=" + std::to_string(ediskUsed) + "\n";
  text +=
      "Version=2.10\n"
      "\n"
      "[Options]\n"
      "SnapshotsKept=4\n"
      "CheckOnStart=1\n";
  return CrLf(text);
}

Bytes WinIni(const std::string& windowsDir) {
  return CrLf(
      "[windows]\n"
      "load=\n"
      "run=\n"
      "NullPort=None\n"
      "device=\n"
      "\n"
      "[Desktop]\n"
      "Wallpaper=(None)\n"
      "TileWallpaper=0\n"
      "\n"
      "[intl]\n"
      "iCountry=1\n"
      "\n"
      "[fonts]\n"
      "\n"
      "[Compatibility]\n"
      "_3DPC=0x00400000\n"
      "\n"
      "[MCI Extensions]\n"
      "wav=waveaudio\n"
      "\n"
      "[mail]\n"
      "MAPI=1\n"
      "\n"
      "[Medic]\n"
      "Home=" + windowsDir + "\n");
}

Bytes SystemIni(const std::vector<std::string>& bootLines) {
  std::string text = "[boot]\n";
  for (const std::string& line : bootLines) text += line + "\n";
  text +=
      "\n"
      "[boot.description]\n"
      "keyboard.typ=Standard 101/102-Key or Natural Keyboard\n"
      "mouse.drv=Standard mouse\n"
      "display.drv=Standard display adapter (VGA)\n"
      "\n"
      "[386Enh]\n"
      "device=*vshare\n"
      "mouse=*vmouse, msmouse.vxd\n"
      "woafont=dosapp.fon\n"
      "\n"
      "[drivers]\n"
      "wave=mmsound.drv\n"
      "midi=mmsound.drv\n"
      "\n"
      "[NonWindowsApp]\n"
      "CommandEnvSize=1024\n";
  return CrLf(text);
}

// The shape Windows 95 gives the file: [Paths], [Options] and the comment
// lines that keep it above 1024 bytes (some programs read it that way). It
// deliberately differs from what `rescue` writes when it rebuilds the file
// (options order, BootDelay), so that a copy and a rebuild can be told apart.
Bytes MsdosSys(const std::string& windowsDir) {
  std::string text = "[Paths]\nWinDir=" + windowsDir + "\nWinBootDir=" + windowsDir +
                     "\nHostWinBootDrv=" + windowsDir.substr(0, 1) + "\n\n";
  text +=
      "[Options]\n"
      "BootGUI=1\n"
      "BootDelay=0\n"
      "Network=1\n"
      "BootMulti=1\n"
      ";\n"
      ";The following lines are required for compatibility with other programs.\n"
      ";Do not remove them (MSDOS.SYS needs to be >1024 bytes).\n";
  for (int k = 0; k < 19; ++k)
    text += ";" + std::string(69, 'x') + char('a' + k) + "\n";
  return CrLf(text);
}

Bytes ConfigSys(std::string_view flavour) {
  if (flavour == "olddos")
    return CrLf(
        "DEVICE=C:\\DOS\\HIMEM.SYS\n"
        "DEVICE=C:\\DOS\\EMM386.EXE NOEMS\n"
        "DOS=HIGH,UMB\n"
        "FILES=40\n"
        "BUFFERS=20\n"
        "SHELL=C:\\COMMAND.COM C:\\ /P\n");
  if (flavour == "floppy")
    return CrLf(
        "DEVICE=HIMEM.SYS\n"
        "FILES=30\n"
        "BUFFERS=20\n"
        "LASTDRIVE=Z\n");
  if (flavour == "saved")
    return CrLf(
        "REM saved by an earlier repair\n"
        "FILES=20\n"
        "BUFFERS=10\n");
  return CrLf(
      "DEVICE=C:\\WINDOWS\\HIMEM.SYS\n"
      "DOS=HIGH,UMB\n"
      "FILES=60\n"
      "BUFFERS=30\n"
      "STACKS=9,256\n"
      "DEVICEHIGH=C:\\WINDOWS\\COMMAND\\ANSI.SYS\n"
      "LASTDRIVE=Z\n");
}

Bytes AutoexecBat(const std::string& windowsDir, std::string_view flavour) {
  if (flavour == "olddos")
    return CrLf(
        "@ECHO OFF\n"
        "PROMPT $P$G\n"
        "PATH C:\\DOS\n"
        "SET TEMP=C:\\DOS\n");
  if (flavour == "floppy")
    return CrLf(
        "@ECHO OFF\n"
        "PROMPT $P$G\n"
        "PATH A:\\\n"
        "RESCUE.EXE\n");
  if (flavour == "saved")
    return CrLf(
        "@ECHO OFF\n"
        "REM saved by an earlier repair\n"
        "PATH " + windowsDir + "\n");
  return CrLf(
      "@ECHO OFF\n"
      "PROMPT $P$G\n"
      "PATH " + windowsDir + ";" + windowsDir + "\\COMMAND\n"
      "SET TEMP=" + windowsDir + "\\TEMP\n"
      "SET BLASTER=A220 I5 D1 T4\n");
}

}  // namespace mkmachine

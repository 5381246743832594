// Reading the system-file databases and the fingerprint index. The files are
// written by the product's Windows side; this side only reads them, opens
// each one read-only (for one operation, or for a walk over many records)
// and decodes every field from its little-endian bytes, so the layout never
// depends on the host's packing.
#include "engine/databases.h"

#include <cstdio>
#include <cstring>

#include "base/name_rules.h"
#include "engine/little_endian.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// Records per DOS read of a scan (platform/tuning.h).
const uint16_t kRecordsPerRead = TUNE_RECORDS_PER_READ;

// Offsets inside a 509-byte record.
enum : uint16_t {
  kNameOffset = 0,
  kNameSize = RECORD_NAME_SIZE,
  kLocationOffset = 260,
  kAttributesOffset = 261,
  kAddFlagOffset = 262,
  kDiskPassesOffset = 263,
  kCdPassesOffset = 265,
  kCabCountOffset = 267,
  kCabEntriesOffset = 309,
  kCabEntrySize = 40,
  kCabEntryCount = 5,
  kRecordCountOffset = 19,  // in the database header
  kIndexCountsOffset = 11,  // in the index header
};

// A NUL-terminated text field. A field that holds no NUL (the writer never
// makes one) is cut at its last byte: such a name is far longer than 8.3, so
// IsPlainFileName refuses it and no caller uses it for a path.
void CopyTextField(char* out, const uint8_t* field, uint16_t size) {
  memcpy(out, field, size);
  out[size - 1] = '\0';
}

// EDiskDir\folder\file; 0 when it does not fit.
int16_t DatabasePath(const char* folder, const char* file, char* out) {
  if (file == nullptr) file = "";  // kinds outside 1-3: the open fails
  return BuildPath(out, EDiskDir, folder) && BuildPath(out, out, file);
}

int16_t OpenDatabase(const char* folder, int16_t kind, int16_t* handle) {
  char path[DOS_PATH_SIZE];
  if (!DatabasePath(folder, DatabaseFileName(kind), path)) return 0;
  return DosOpen(path, OPEN_READ, handle) == DOSERR_OK;
}

// Reads exactly count bytes; a short read or a DOS error is 0.
int16_t ReadExactly(int16_t handle, void* buffer, uint16_t count) {
  uint16_t done = 0;
  return DosRead(handle, buffer, count, &done) == DOSERR_OK && done == count;
}

// recordCount of an open database file, from its 21-byte header.
int16_t ReadDatabaseHeader(int16_t handle, int16_t* count) {
  uint8_t header[DATABASE_HEADER_SIZE];
  if (!ReadExactly(handle, header, sizeof header)) return 0;
  *count = LittleInt16(header + kRecordCountOffset);
  return 1;
}

int16_t ReadRawRecord(int16_t handle, SystemFileRecord* record) {
  uint8_t raw[SYSTEM_FILE_RECORD_SIZE];
  if (!ReadExactly(handle, raw, sizeof raw)) return 0;
  DecodeSystemFileRecord(raw, record);
  return 1;
}

}  // namespace

const char* DatabaseFileName(int16_t kind) {
  switch (kind) {
    case 1: return "CSF.DAT";
    case 2: return "V32VXD.DAT";
    case 3: return "CLNBT.DAT";
    default: return nullptr;
  }
}

void DecodeSystemFileRecord(const uint8_t* raw, SystemFileRecord* record) {
  CopyTextField(record->name, raw + kNameOffset, kNameSize);
  record->location = int8_t(raw[kLocationOffset]);
  record->attributes = raw[kAttributesOffset];
  record->addFlag = raw[kAddFlagOffset];
  record->diskPasses = LittleInt16(raw + kDiskPassesOffset);
  record->cdPasses = LittleInt16(raw + kCdPassesOffset);
  record->cabCount = LittleInt16(raw + kCabCountOffset);
  for (uint16_t i = 0; i < kCabEntryCount; ++i)
    CopyTextField(record->cabEntries[i],
                  raw + kCabEntriesOffset + i * kCabEntrySize, kCabEntrySize);
}

void DecodeFingerprintEntry(const uint8_t* raw, FingerprintEntry* entry) {
  entry->kind = LittleInt16(raw);
  entry->fingerprint = LittleUint32(raw + 2);
}

int16_t ReadRecordCount(const char* folder, const char* file, int16_t* count) {
  char path[DOS_PATH_SIZE];
  int16_t handle = -1;
  if (!DatabasePath(folder, file, path) ||
      DosOpen(path, OPEN_READ, &handle) != DOSERR_OK)
    return 0;
  int16_t result = ReadDatabaseHeader(handle, count);
  DosClose(handle);
  return result;
}

int16_t OpenDatabaseFile(const char* folder, int16_t kind,
                         DatabaseFile* file) {
  file->handle = -1;
  file->count = 0;
  file->kind = kind;
  int16_t handle = -1;
  if (!OpenDatabase(folder, kind, &handle)) return 0;
  if (!ReadDatabaseHeader(handle, &file->count)) {
    DosClose(handle);
    return 0;
  }
  file->handle = handle;
  return 1;
}

void CloseDatabaseFile(DatabaseFile* file) {
  if (file->handle >= 0) DosClose(file->handle);
  file->handle = -1;
}

namespace {

// The record is decoded only when all 509 bytes came, so a failed read
// leaves the caller's buffer as it was. The count in the header is not
// looked at: a record is there when its bytes are.
int16_t ReadRecordAt(const DatabaseFile* file, int16_t index,
                     SystemFileRecord* record) {
  int32_t offset = DATABASE_HEADER_SIZE +
                   int32_t(SYSTEM_FILE_RECORD_SIZE) * int32_t(index);
  int32_t position = 0;
  if (DosSeek(file->handle, offset, SEEK_FROM_START, &position) != DOSERR_OK)
    return 0;
  return ReadRawRecord(file->handle, record);
}

// A scan over the records of an open file from the first, at most
// `count` of them, stopping at a short record. They are read a few at a
// time, one DOS read for several records: a lookup runs for every entry of
// the verification pass.
struct RecordScan {
  const DatabaseFile* file;
  uint8_t raw[kRecordsPerRead * SYSTEM_FILE_RECORD_SIZE];
  uint16_t buffered;  // whole records in raw
  uint16_t next;      // the next of them to hand out
  int16_t taken;      // records handed out so far
};

// From record `first` on (the ones before it count as handed out).
int16_t StartScan(RecordScan* scan, const DatabaseFile* file, int16_t first) {
  scan->file = file;
  scan->buffered = 0;
  scan->next = 0;
  scan->taken = first;
  int32_t position = 0;
  return DosSeek(file->handle,
                 DATABASE_HEADER_SIZE + int32_t(SYSTEM_FILE_RECORD_SIZE) * first,
                 SEEK_FROM_START, &position) == DOSERR_OK;
}

int16_t NextRecord(RecordScan* scan, SystemFileRecord* record) {
  if (scan->taken >= scan->file->count) return 0;
  if (scan->next == scan->buffered) {
    int16_t left = int16_t(scan->file->count - scan->taken);
    uint16_t wanted = left < kRecordsPerRead ? uint16_t(left) : kRecordsPerRead;
    uint16_t done = 0;
    if (DosRead(scan->file->handle, scan->raw,
                uint16_t(wanted * SYSTEM_FILE_RECORD_SIZE), &done) != DOSERR_OK)
      return 0;
    scan->buffered = uint16_t(done / SYSTEM_FILE_RECORD_SIZE);
    scan->next = 0;
    if (scan->buffered == 0) return 0;
  }
  DecodeSystemFileRecord(scan->raw + scan->next * SYSTEM_FILE_RECORD_SIZE,
                         record);
  ++scan->next;
  ++scan->taken;
  return 1;
}

// The override from record `first` on.
int16_t ScanOverride(const DatabaseFile* file, int16_t first, SystemFileRecord* record) {
  RecordScan scan;
  if (!StartScan(&scan, file, first)) return 0;
  SystemFileRecord candidate;
  while (NextRecord(&scan, &candidate)) {
    if (strcmp(candidate.name, record->name) == 0) {
      *record = candidate;
      return 1;
    }
  }
  return 0;
}

// The n-th adding record from record `first` on, `seen` of them being
// before it.
int16_t ScanAdded(const DatabaseFile* file, int16_t first, int16_t seen, int16_t n,
                  SystemFileRecord* record) {
  RecordScan scan;
  if (!StartScan(&scan, file, first)) return 0;
  SystemFileRecord candidate;
  while (NextRecord(&scan, &candidate)) {
    if (candidate.addFlag != 1) continue;
    if (seen == n) {
      *record = candidate;
      return 1;
    }
    ++seen;
  }
  return 0;
}

// A name's hash for the table of inline names (FNV-1a).
uint32_t NameHash(const char* name) {
  uint32_t hash = 2166136261u;
  for (const char* p = name; *p != '\0'; ++p)
    hash = (hash ^ uint8_t(*p)) * 16777619u;
  return hash;
}

// Learns the names of the first INLINE_TABLE inline records in one scan.
void LearnInlineNames(RecordFiles* files) {
  files->inlineKnown = 0;
  files->inlineComplete = 1;
  if (files->inlineFile.handle < 0) return;
  RecordScan scan;
  if (!StartScan(&scan, &files->inlineFile, 0)) {
    files->inlineComplete = 0;   // the scans beyond the table find out
    return;
  }
  SystemFileRecord record;
  while (NextRecord(&scan, &record)) {
    if (files->inlineKnown == INLINE_TABLE) {
      files->inlineComplete = 0;
      return;
    }
    files->inlineHash[files->inlineKnown] = NameHash(record.name);
    files->inlineAdds[files->inlineKnown] = record.addFlag;
    ++files->inlineKnown;
  }
}

// Basic record i from the window, which is read again from i when it does
// not hold it. A record is there when its bytes are, as in ReadRecordAt.
int16_t WindowRecord(RecordFiles* files, int16_t i, SystemFileRecord* record) {
  if (files->basic.handle < 0 || i < 0) return 0;
  if (i < files->windowFirst || i >= files->windowFirst + files->windowCount) {
    files->windowCount = 0;
    int32_t position = 0;
    uint16_t done = 0;
    if (DosSeek(files->basic.handle,
                DATABASE_HEADER_SIZE + int32_t(SYSTEM_FILE_RECORD_SIZE) * i,
                SEEK_FROM_START, &position) != DOSERR_OK ||
        DosRead(files->basic.handle, files->window, sizeof files->window, &done) !=
            DOSERR_OK)
      return 0;
    files->windowFirst = i;
    files->windowCount = int16_t(done / SYSTEM_FILE_RECORD_SIZE);
    if (files->windowCount == 0) return 0;
  }
  DecodeSystemFileRecord(
      files->window + (i - files->windowFirst) * SYSTEM_FILE_RECORD_SIZE, record);
  return 1;
}

// FindOverride through the table: only records whose names hash alike are
// read; the records beyond the table are scanned.
int16_t TableOverride(RecordFiles* files, SystemFileRecord* record) {
  uint32_t hash = NameHash(record->name);
  SystemFileRecord candidate;
  for (int16_t n = 0; n < files->inlineKnown; ++n) {
    if (files->inlineHash[n] != hash) continue;
    if (ReadRecordAt(&files->inlineFile, n, &candidate) &&
        strcmp(candidate.name, record->name) == 0) {
      *record = candidate;
      return 1;
    }
  }
  if (files->inlineComplete) return 0;
  return ScanOverride(&files->inlineFile, files->inlineKnown, record);
}

// FindAddedRecord through the table.
int16_t TableAdded(RecordFiles* files, int16_t n, SystemFileRecord* record) {
  int16_t seen = 0;
  for (int16_t i = 0; i < files->inlineKnown; ++i) {
    if (files->inlineAdds[i] != 1) continue;
    if (seen == n) return ReadRecordAt(&files->inlineFile, i, record);
    ++seen;
  }
  if (files->inlineComplete) return 0;
  return ScanAdded(&files->inlineFile, files->inlineKnown, seen, n, record);
}

}  // namespace

void StartRecordFiles(RecordFiles* files) {
  files->kind = 0;
  files->basic.handle = -1;
  files->inlineFile.handle = -1;
  files->windowFirst = 0;
  files->windowCount = 0;
  files->inlineKnown = 0;
  files->inlineComplete = 1;
}

void CloseRecordFiles(RecordFiles* files) {
  CloseDatabaseFile(&files->basic);
  CloseDatabaseFile(&files->inlineFile);
  StartRecordFiles(files);
}

// A missing or unreadable inline file overrides nothing.
int16_t ReadListRecord(RecordFiles* files, int16_t kind, int16_t list, int16_t i,
                       SystemFileRecord* record) {
  if (files->kind != kind) {
    CloseRecordFiles(files);
    files->kind = kind;
    OpenDatabaseFile("BASIC", kind, &files->basic);
    OpenDatabaseFile("INLINE", kind, &files->inlineFile);
    LearnInlineNames(files);
  }
  int16_t inlineOpen = files->inlineFile.handle >= 0;
  if (list == 1) return inlineOpen && TableAdded(files, i, record);
  if (!WindowRecord(files, i, record)) return 0;
  if (inlineOpen) TableOverride(files, record);
  return 1;
}

int16_t ReadBasicRecord(int16_t kind, int16_t index, SystemFileRecord* record) {
  DatabaseFile file;
  if (!OpenDatabaseFile("BASIC", kind, &file)) return 0;
  int16_t result = ReadRecordAt(&file, index, record);
  CloseDatabaseFile(&file);
  return result;
}

// A missing inline file is normal: nothing is overridden.
int16_t ApplyInlineOverride(int16_t kind, SystemFileRecord* record) {
  char path[DOS_PATH_SIZE];
  if (!DatabasePath("INLINE", DatabaseFileName(kind), path)) return 0;
  if (RtAccess(path) != 0) return 1;
  DatabaseFile file;
  if (!OpenDatabaseFile("INLINE", kind, &file)) return 0;
  int16_t result = ScanOverride(&file, 0, record);
  CloseDatabaseFile(&file);
  return result;
}

// A failed basic read answers 0: the callers take 1 to mean that the
// buffer holds record `index`, and an override looked up under whatever
// name the buffer held before would break that.
int16_t ReadRecord(int16_t kind, int16_t index, SystemFileRecord* record) {
  if (!ReadBasicRecord(kind, index, record)) return 0;
  ApplyInlineOverride(kind, record);
  return 1;
}

int16_t ReadAddedRecord(int16_t kind, int16_t n, SystemFileRecord* record) {
  DatabaseFile file;
  if (!OpenDatabaseFile("INLINE", kind, &file)) return 0;
  int16_t result = ScanAdded(&file, 0, 0, n, record);
  CloseDatabaseFile(&file);
  return result;
}

// An index whose record cannot be read is passed over: the buffer then
// still holds the previous record (or the zero fill), which could only
// match an empty name by accident.
int16_t FindRecordByName(int16_t kind, int16_t count, const char* name,
                         SystemFileRecord* record) {
  memset(record, 0, sizeof *record);
  for (int16_t i = 0; i < count; ++i) {
    if (!ReadRecord(kind, i, record)) continue;
    if (SameTextIgnoringCase(record->name, name)) return 1;
  }
  return 0;
}

int16_t OpenIndexFile(IndexFile* index) {
  index->handle = -1;
  int16_t handle = -1;
  if (DosOpen(EDiskChkPath, OPEN_READ, &handle) != DOSERR_OK) return 0;
  uint8_t header[FINGERPRINT_HEADER_SIZE];
  if (!ReadExactly(handle, header, sizeof header)) {
    DosClose(handle);
    return 0;
  }
  for (int i = 0; i < 6; ++i)
    index->counts[i] = LittleInt16(header + kIndexCountsOffset + 2 * i);
  index->handle = handle;
  return 1;
}

void CloseIndexFile(IndexFile* index) {
  if (index->handle >= 0) DosClose(index->handle);
  index->handle = -1;
}

int16_t ReadIndexCounts(int16_t counts[6]) {
  IndexFile index;
  if (!OpenIndexFile(&index)) return 0;
  memcpy(counts, index.counts, sizeof index.counts);
  CloseIndexFile(&index);
  return 1;
}

// The lists stand in the order basic 1, added 1, basic 2, added 2, basic 3,
// added 3; a list starts after every count that stands before its own.
int16_t IndexListPosition(const int16_t counts[6], int16_t kind, int16_t list,
                          int32_t* start, int16_t* length) {
  if (kind < 1 || kind > 3 || list < 0 || list > 1) return 0;
  int16_t slot = int16_t(2 * (kind - 1) + list);
  int32_t offset = FINGERPRINT_HEADER_SIZE;
  for (int16_t i = 0; i < slot; ++i)
    offset += int32_t(FINGERPRINT_ENTRY_SIZE) * counts[i];
  *start = offset;
  *length = counts[slot];
  return 1;
}

// An index outside 0 to length-1 answers 0: the step rule would land on an
// entry of the next list (or the end of the file) and hand back the
// fingerprint of another file.
int16_t ReadIndexFingerprint(const IndexFile* file, int16_t list, int16_t kind,
                             int16_t index, uint32_t* fingerprint) {
  int32_t start = 0;
  int16_t length = 0;
  if (!IndexListPosition(file->counts, kind, list, &start, &length)) return 0;
  if (index < 0 || index >= length) return 0;
  int32_t position = 0;
  uint8_t raw[FINGERPRINT_ENTRY_SIZE];
  if (DosSeek(file->handle, start + int32_t(FINGERPRINT_ENTRY_SIZE) * index,
              SEEK_FROM_START, &position) != DOSERR_OK ||
      !ReadExactly(file->handle, raw, sizeof raw))
    return 0;
  FingerprintEntry entry;
  DecodeFingerprintEntry(raw, &entry);
  *fingerprint = entry.fingerprint;
  return 1;
}

int16_t RecordDirectory(const SystemFileRecord* record, char* out) {
  static const char* const kSuffixes[] = {
      nullptr,          "",           "\\SYSTEM", "\\SYSTEM\\IOSUBSYS",
      "\\SYSTEM\\VMM32", "\\FONTS",   "\\SYSBCKUP"};
  out[0] = '\0';
  int8_t code = record->location;
  if (code < 0 || code > 6) return 0;
  // Code 0 is the root and already ends in its backslash.
  if (code == 0 ? JoinPath(out, "C:\\", "")
                : JoinPath(out, WindowsDir, kSuffixes[code]))
    return 1;
  out[0] = '\0';
  return 0;
}

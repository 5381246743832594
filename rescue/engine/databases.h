// The system-file databases (BASIC and INLINE CSF.DAT, V32VXD.DAT,
// CLNBT.DAT) and the fingerprint index EDISKCHK.DAT. Records are decoded
// field by field from their little-endian bytes.
#pragma once
#include <cstdint>

#include "platform/tuning.h"

enum : uint16_t {
  SYSTEM_FILE_RECORD_SIZE = 509,
  RECORD_NAME_SIZE = 260,     // the name field, NUL included
  DATABASE_HEADER_SIZE = 21,  // 19 bytes not interpreted, recordCount
  FINGERPRINT_ENTRY_SIZE = 16,
  FINGERPRINT_HEADER_SIZE = 23,  // 11 bytes not interpreted, six counts
  // The sizes of a walk's buffers (RecordFiles), from platform/tuning.h:
  RECORD_WINDOW = TUNE_RECORD_WINDOW,  // basic records per read
  INLINE_TABLE = TUNE_INLINE_TABLE,    // inline records whose names it learns
};
const uint32_t NO_FINGERPRINT = 0xFFFFFFFFu;

struct SystemFileRecord {
  char name[RECORD_NAME_SIZE];
  int8_t location;
  uint8_t attributes;
  uint8_t addFlag;
  int16_t diskPasses;
  int16_t cdPasses;
  int16_t cabCount;
  char cabEntries[5][40];
};

struct FingerprintEntry {
  int16_t kind;
  uint32_t fingerprint;
};

// "CSF.DAT", "V32VXD.DAT", "CLNBT.DAT" for kinds 1-3, else null.
const char* DatabaseFileName(int16_t kind);
void DecodeSystemFileRecord(const uint8_t* raw, SystemFileRecord* record);

int16_t ReadRecordCount(const char* folder, const char* file, int16_t* count);
int16_t ReadBasicRecord(int16_t kind, int16_t index, SystemFileRecord* record);
int16_t ApplyInlineOverride(int16_t kind, SystemFileRecord* record);
int16_t ReadRecord(int16_t kind, int16_t index, SystemFileRecord* record);
int16_t ReadAddedRecord(int16_t kind, int16_t n, SystemFileRecord* record);
int16_t FindRecordByName(int16_t kind, int16_t count, const char* name, SystemFileRecord* record);

// ---------------------------------------------------------------------------
// Further services of the same files.

// An open database file and the recordCount of its header, for walks that
// read many records through one handle (the verification pass); the
// operations above open and close one of their own.
struct DatabaseFile {
  int16_t handle;  // -1 when not open
  int16_t count;
  int16_t kind;
};
// Opens EDiskDir\folder\file of the kind read-only and reads its header.
int16_t OpenDatabaseFile(const char* folder, int16_t kind, DatabaseFile* file);
void CloseDatabaseFile(DatabaseFile* file);

// The files of one kind held open for a walk over its records (the
// verification pass, the VMM32.VXD rebuild): opening them anew for every
// record would cost more than the record. The basic records are read a
// window at a time, and the names of the inline records are learnt once
// (as hashes, with their addFlag), so that finding a record's override or
// an adding record reads only the inline records that can be it. A file
// longer than the table has the records beyond it scanned as before.
struct RecordFiles {
  int16_t kind;              // 0: none open yet
  DatabaseFile basic;
  DatabaseFile inlineFile;   // not open when the kind has no inline file
  int16_t windowFirst;       // the basic record in window[0]
  int16_t windowCount;       // whole records in the window
  uint8_t window[RECORD_WINDOW * SYSTEM_FILE_RECORD_SIZE];
  int16_t inlineKnown;       // inline records 0 .. inlineKnown-1 learnt
  int16_t inlineComplete;    // 1: the file holds no record beyond them
  uint32_t inlineHash[INLINE_TABLE];
  uint8_t inlineAdds[INLINE_TABLE];
};
// Nothing open; ReadListRecord opens the files of the first kind it reads.
void StartRecordFiles(RecordFiles* files);
void CloseRecordFiles(RecordFiles* files);
// Entry i of a list of the kind, as ReadRecord (list 0: the basic record
// with its inline override) and ReadAddedRecord (list 1: the i-th adding
// record) read it. The files of another kind are closed first.
int16_t ReadListRecord(RecordFiles* files, int16_t kind, int16_t list, int16_t i,
                       SystemFileRecord* record);

// The six counts of the index header, in file order: basic 1, added 1,
// basic 2, added 2, basic 3, added 3. 1 when the 23-byte header was read.
int16_t ReadIndexCounts(int16_t counts[6]);
// The index held open for a walk that reads many fingerprints, with its
// header's counts.
struct IndexFile {
  int16_t handle;  // -1 when not open
  int16_t counts[6];
};
int16_t OpenIndexFile(IndexFile* index);
void CloseIndexFile(IndexFile* index);
// The fingerprint of entry i of a list (0 basic, 1 added) of a kind, from
// the open index.
int16_t ReadIndexFingerprint(const IndexFile* index, int16_t list, int16_t kind,
                             int16_t i, uint32_t* fingerprint);
// Start offset and length of one list (0 basic, 1 added) of a kind 1-3,
// from the header counts. 0 for another kind or list.
int16_t IndexListPosition(const int16_t counts[6], int16_t kind, int16_t list,
                          int32_t* start, int16_t* length);
void DecodeFingerprintEntry(const uint8_t* raw, FingerprintEntry* entry);

// The record's directory into out (DOS_PATH_SIZE bytes): C:\ for location
// code 0, else the Windows directory and the code's subfolder. 0 (and out empty) for a location
// code outside 0-6 or a directory that does not fit. The engine takes such a record as unreadable
// rather than let a stale or empty directory stand for it.
int16_t RecordDirectory(const SystemFileRecord* record, char* out);

// Snapshot payload files: a 16-byte header whose word at offset 14 is the
// packed mark, then the file's content, as it was (any mark but 1) or as an
// implode stream (mark 1), to be expanded by explode.
#include <cstring>

#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "engine/little_endian.h"
#include "engine/snapshots.h"
#include "platform/dcl/explode.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

// The two handles of the explode callbacks while one ExplodeFile runs. A
// write that fails or comes up short sets ExplodeWriteFailed, and
// ExplodeFile then reports failure: the decoder itself cannot be told
// through its write callback.
int16_t ExplodeSourceHandle = -1;
int16_t ExplodeDestinationHandle = -1;
uint8_t ExplodeWriteFailed = 0;

const uint16_t kPayloadHeaderSize = 16;
const uint16_t kPackedOffset = 14;

// Creates the file empty (or truncates it) and opens it again for writing,
// as the run time's create-then-open does.
int16_t CreateForWriting(const char* path, int16_t* handle) {
  int16_t created;
  if (DosCreate(path, ATTR_NORMAL, &created) != DOSERR_OK) return 0;
  DosClose(created);
  return DosOpen(path, OPEN_WRITE, handle) == DOSERR_OK;
}


}  // namespace

int16_t CopySnapshotPayload(const char* snapshotPath, const char* workPath,
                            const char* targetPath, int16_t* packed) {
  int16_t snapshot;
  if (DosOpen(snapshotPath, OPEN_READ, &snapshot) != DOSERR_OK) return 0;

  uint8_t header[kPayloadHeaderSize];
  uint16_t done = 0;
  if (DosRead(snapshot, header, sizeof header, &done) != DOSERR_OK ||
      done < sizeof header) {
    DosClose(snapshot);
    return 0;
  }
  *packed = LittleInt16(header + kPackedOffset);

  // Only a mark of 1 is compressed data; it goes to the work file.
  const char* destinationPath = *packed == 1 ? workPath : targetPath;
  int16_t destination;
  if (!CreateForWriting(destinationPath, &destination)) {
    DosClose(snapshot);
    return 0;
  }

  int32_t length = 0;
  int16_t copied = FileLength(snapshot, kPayloadHeaderSize, &length) &&
                   CopyBytes(snapshot, destination, length - kPayloadHeaderSize);
  DosClose(snapshot);
  DosClose(destination);
  return copied;
}

namespace {

uint16_t ReadCallback(uint8_t* buffer, uint16_t* size) {
  uint16_t done = 0;
  if (DosRead(ExplodeSourceHandle, buffer, *size, &done) != DOSERR_OK) return 0;
  return done;
}

void WriteCallback(uint8_t* buffer, uint16_t* size) {
  if (ExplodeWriteFailed) return;  // the file is lost already; save the disk
  uint16_t done = 0;
  if (DosWrite(ExplodeDestinationHandle, buffer, *size, &done) != DOSERR_OK ||
      done < *size)
    ExplodeWriteFailed = 1;
}

}  // namespace

int16_t ExplodeFile(const char* compressedPath, const char* destinationPath) {
  if (DosOpen(compressedPath, OPEN_READ, &ExplodeSourceHandle) != DOSERR_OK)
    return 0;
  if (DosCreate(destinationPath, ATTR_NORMAL, &ExplodeDestinationHandle) !=
      DOSERR_OK) {
    DosClose(ExplodeSourceHandle);
    return 0;
  }
  uint8_t* workArea =
      static_cast<uint8_t*>(FarAlloc(EXPLODE_WORK_AREA_SIZE));
  if (workArea == nullptr) {
    DosClose(ExplodeSourceHandle);
    DosClose(ExplodeDestinationHandle);
    return 0;
  }

  ExplodeWriteFailed = 0;
  uint16_t result = explode(ReadCallback, WriteCallback, workArea);

  FarFree(workArea);
  DosClose(ExplodeSourceHandle);
  DosClose(ExplodeDestinationHandle);
  return result == EXPLODE_OK && !ExplodeWriteFailed;
}

// ---------------------------------------------------------------------------

namespace {

// The new file's name beside the target: the target's name with the
// extension .NEW; 0 for a target that already has that name.
int16_t NewFileBeside(const char* targetPath, char* out) {
  return SiblingWithExtension(targetPath, ".NEW", out) &&
         strcmp(out, targetPath) != 0;
}

int16_t IsReadOnly(const char* path) {
  uint8_t attributes = 0;
  return DosGetAttributes(path, &attributes) == DOSERR_OK &&
         (attributes & ATTR_READONLY) != 0;
}

const char kPayloadSignature[] = "RFBDATA\x1A";
const uint16_t kSignatureSize = 8;
const uint16_t kRecordedSizeOffset = 8;

// The expanded size the payload's header records: 1 and *size when the
// header carries the writer's signature, else 0 (nothing to check).
int16_t RecordedPayloadSize(const char* payloadPath, uint32_t* size) {
  int16_t handle;
  if (DosOpen(payloadPath, OPEN_READ, &handle) != DOSERR_OK) return 0;
  uint8_t header[kPayloadHeaderSize];
  uint16_t done = 0;
  int16_t read = DosRead(handle, header, sizeof header, &done) == DOSERR_OK &&
                 done == sizeof header;
  DosClose(handle);
  if (!read || memcmp(header, kPayloadSignature, kSignatureSize) != 0) return 0;
  *size = LittleUint32(header + kRecordedSizeOffset);
  return 1;
}

// The new file has the size the header records, or the header records none.
int16_t HasRecordedSize(const char* payloadPath, const char* newPath) {
  uint32_t recorded = 0;
  if (!RecordedPayloadSize(payloadPath, &recorded)) return 1;
  RtStatInfo info;
  return RtStat(newPath, &info) == 0 && uint32_t(info.size) == recorded;
}

// The target holds exactly the new file's bytes.
int16_t SameBytes(const char* newPath, const char* targetPath) {
  RtStatInfo a, b;
  return RtStat(newPath, &a) == 0 && RtStat(targetPath, &b) == 0 && a.size == b.size &&
         SameFileContents(newPath, targetPath);
}

}  // namespace

int16_t RestoreSnapshotPayload(const char* payloadPath, const char* targetPath,
                               int16_t keepPresent) {
  char workPath[DOS_PATH_SIZE];
  char newPath[DOS_PATH_SIZE];
  if (!BuildPath(workPath, TempDir, "XYZ.DAT")) return 0;
  if (!NewFileBeside(targetPath, newPath)) return 0;

  // Only a mark of exactly 1 is expanded. The payload copy treats every
  // other mark (2 or more, or negative) as content as it is and has already
  // written it; expanding then would read a stale work file.
  int16_t packed = 0;
  int16_t written = CopySnapshotPayload(payloadPath, workPath, newPath, &packed);
  if (written && packed == 1) written = ExplodeFile(workPath, newPath);
  // An unpacked payload was once copied straight onto the target, which a
  // read-only target refuses; that answer stays.
  if (written && packed != 1 && IsReadOnly(targetPath)) written = 0;
  if (written && !HasRecordedSize(payloadPath, newPath)) written = 0;
  if (written && keepPresent) {
    if (SameBytes(newPath, targetPath)) {
      ForceDeleteFile(newPath);
      return 1;
    }
    if (!BackupFile(targetPath)) written = 0;
  }
  if (!written) {
    ForceDeleteFile(newPath);
    return 0;
  }
  return ReplaceWithNewFile(newPath, targetPath);
}

// The snapshot catalogues of the product's DATA folder and the restore of
// the registry (SYSTEM.DAT and USER.DAT) from the newest usable snapshot.
//
// RFSNAPS.DAT: a 12-byte header, then 203-byte snapshot records: the folder
// name at 69 (131 bytes), `excluded` at 200 (16-bit), `usable` at 202.
// RFTRACK.DAT: a 12-byte header, then 295-byte item records: the item id at
// 0 (32-bit), its text at 8 (287 bytes).
// Neither stores a record count: it is (length - 12) / record size, taken
// on the low 16 bits of the length, as the writer's 16-bit code does.
#include <cstdio>
#include <cstring>

#include "console/message_ids.h"
#include "console/progress.h"
#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "base/replace_file.h"
#include "engine/little_endian.h"
#include "engine/snapshots.h"
#include "platform/pc.h"
#include "base/state.h"

namespace {

const uint16_t kCatalogueHeaderSize = 12;
const uint16_t kSnapshotRecordSize = 203;
const uint16_t kSnapshotNameOffset = 69;
const uint16_t kSnapshotNameSize = 131;
const uint16_t kExcludedOffset = 200;
const uint16_t kUsableOffset = 202;
const uint16_t kItemRecordSize = 295;
const uint16_t kItemTextOffset = 8;
const uint16_t kItemTextSize = 287;


// Opens DATA\file and reads its header; the record count goes to count.
int16_t OpenCatalogue(const char* file, uint16_t recordSize, int16_t* handle,
                      uint16_t* count) {
  char folder[DOS_PATH_SIZE];
  char path[DOS_PATH_SIZE];
  if (!BuildDataFolder(folder) || !BuildPath(path, folder, file)) return 0;
  if (DosOpen(path, OPEN_READ, handle) != DOSERR_OK) return 0;
  int32_t length = 0;
  uint8_t header[kCatalogueHeaderSize];
  uint16_t done = 0;
  if (!FileLength(*handle, 0, &length) ||
      DosRead(*handle, header, sizeof header, &done) != DOSERR_OK ||
      done < sizeof header) {
    DosClose(*handle);
    return 0;
  }
  // A file of more than 65535 bytes wraps; one whose low 16 bits fall below
  // the header holds no records rather than a wrapped count.
  uint16_t low = uint16_t(length & 0xFFFF);
  *count = low < kCatalogueHeaderSize
               ? 0
               : uint16_t((low - kCatalogueHeaderSize) / recordSize);
  return 1;
}

int16_t ReadRecordAt(int16_t handle, int32_t offset, uint8_t* record,
                     uint16_t size) {
  int32_t position;
  uint16_t done = 0;
  return DosSeek(handle, offset, SEEK_FROM_START, &position) == DOSERR_OK &&
         DosRead(handle, record, size, &done) == DOSERR_OK && done == size;
}

// The Windows directory's file of the same name as the payload file.
int16_t RegistryTarget(const char* payloadPath, char* target) {
  const char* slash = strrchr(payloadPath, '\\');
  const char* name = slash != nullptr ? slash + 1 : payloadPath;
  if (!IsPlainFileName(name)) return 0;
  return BuildPath(target, WindowsDir, name);
}

// DATA\snapshot\nnnnnnnn.RFB\file
int16_t RegistryPayloadPath(const char* dataFolder, const char* snapshot,
                            uint32_t itemId, const char* file, char* out) {
  return SnapshotItemPath(dataFolder, snapshot, itemId, out) &&
         BuildPath(out, out, file);
}

}  // namespace

int16_t SnapshotItemPath(const char* dataFolder, const char* snapshot,
                         uint32_t itemId, char* out) {
  char item[16];
  snprintf(item, sizeof item, "%08lu.RFB", static_cast<unsigned long>(itemId));
  return BuildPath(out, dataFolder, snapshot) && BuildPath(out, out, item);
}

int16_t BuildDataFolder(char* out) {
  char folder[DOS_PATH_SIZE];
  memcpy(folder, EDiskDir, sizeof folder);
  folder[sizeof folder - 1] = '\0';
  char* cut = strrchr(folder, '\\');
  if (cut != nullptr) *cut = '\0';
  return BuildPath(out, folder, "DATA");
}

int16_t FindLatestSnapshot(char* snapshotName) {
  int16_t handle;
  uint16_t count;
  if (!OpenCatalogue("RFSNAPS.DAT", kSnapshotRecordSize, &handle, &count))
    return 0;
  uint8_t record[kSnapshotRecordSize];
  for (int32_t k = int32_t(count) - 1; k >= 0; --k) {
    if (!ReadRecordAt(handle,
                      kCatalogueHeaderSize + int32_t(kSnapshotRecordSize) * k,
                      record, sizeof record))
      break;
    int16_t excluded = LittleInt16(record + kExcludedOffset);
    if (excluded == 1 || record[kUsableOffset] != 1) continue;
    DosClose(handle);
    // The name becomes a folder of a path: it must be one plain name, or
    // the snapshot is not used at all.
    char name[kSnapshotNameSize + 1];
    memcpy(name, record + kSnapshotNameOffset, kSnapshotNameSize);
    name[kSnapshotNameSize] = '\0';
    if (strlen(name) == kSnapshotNameSize || !IsPlainFileName(name)) return 0;
    memcpy(snapshotName, name, strlen(name) + 1);
    return 1;
  }
  DosClose(handle);
  return 0;
}

int16_t FindTrackedItem(const char* key, uint32_t* itemId) {
  int16_t handle;
  uint16_t count;
  if (!OpenCatalogue("RFTRACK.DAT", kItemRecordSize, &handle, &count)) return 0;
  uint8_t record[kItemRecordSize + 1];
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t done = 0;
    if (DosRead(handle, record, kItemRecordSize, &done) != DOSERR_OK ||
        done < kItemRecordSize)
      break;
    record[kItemTextOffset + kItemTextSize] = '\0';  // a text without its NUL
    if (strstr(reinterpret_cast<const char*>(record + kItemTextOffset), key) ==
        nullptr)
      continue;
    *itemId = LittleUint32(record);
    DosClose(handle);
    return 1;
  }
  DosClose(handle);
  return 0;
}

int16_t RestoreRegistry() {
  char dataFolder[DOS_PATH_SIZE];
  char snapshot[DOS_PATH_SIZE];
  char payload[DOS_PATH_SIZE];
  if (!BuildDataFolder(dataFolder)) return 0;
  memset(snapshot, 0, sizeof snapshot);
  uint32_t itemId = 0;
  if (!FindLatestSnapshot(snapshot)) return 0;
  if (!FindTrackedItem("Registry", &itemId)) return 0;

  if (!ShowStatusMessage(MSG_RESTORING_SYSTEM_DAT)) return 0;
  if (!RegistryPayloadPath(dataFolder, snapshot, itemId, "SYSTEM.DAT", payload) ||
      RestoreRegistryFile(payload) != 1)
    return 0;

  // A failure from here on leaves the restored SYSTEM.DAT in place.
  if (!ShowStatusMessage(MSG_RESTORING_USER_DAT)) return 0;
  if (!RegistryPayloadPath(dataFolder, snapshot, itemId, "USER.DAT", payload))
    return 0;
  return RestoreRegistryFile(payload) == 1 ? 1 : 0;
}

// The payload is copied or expanded beside the target and takes its place
// only when complete (RestoreSnapshotPayload): a corrupt or cut stream, or a
// copy that fails, leaves the working registry file as it was.
int16_t RestoreRegistryFile(const char* payloadPath) {
  char target[DOS_PATH_SIZE];
  if (!RegistryTarget(payloadPath, target)) return 0;
  // The registry in use is the user's latest: it is saved, as every file the
  // program replaces, before the snapshot's copy takes its place.
  RecoverSetAside(target);
  if (!RestoreSnapshotPayload(payloadPath, target, 1)) return 0;
  DosSetAttributes(target, REGISTRY_ATTRIBUTES);
  return 1;
}

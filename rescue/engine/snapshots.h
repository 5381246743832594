// Snapshot payloads and the registry restore from the newest usable
// snapshot.
#pragma once
#include <cstdint>

int16_t CopySnapshotPayload(const char* snapshotPath, const char* workPath,
                            const char* targetPath, int16_t* packed);
int16_t ExplodeFile(const char* compressedPath, const char* destinationPath);

int16_t FindLatestSnapshot(char* snapshotName);
int16_t FindTrackedItem(const char* key, uint32_t* itemId);
int16_t RestoreRegistry();
// The Windows directory's file of the payload's name is saved in the backup
// folder first (for the undo) and not replaced when that fails.
int16_t RestoreRegistryFile(const char* payloadPath);

// The attributes Windows keeps on its registry files.
enum : uint8_t { REGISTRY_ATTRIBUTES = 0x07 };   // read-only, hidden, system

// ---------------------------------------------------------------------------
// Further services of the same files.

// The product directory's DATA folder: EDiskDir without its last backslash
// and what follows, then "\DATA". 0 when it would not fit in DOS_PATH_SIZE bytes.
int16_t BuildDataFolder(char* out);

// The folder of one item of a snapshot: dataFolder\snapshot\nnnnnnnn.RFB,
// the item id in eight decimal digits. 0 when it would not fit.
int16_t SnapshotItemPath(const char* dataFolder, const char* snapshot,
                         uint32_t itemId, char* out);

// Writes the content of one snapshot payload file to target without ever
// leaving target damaged: the payload is copied, or expanded, into a new
// file beside the target (its name with the extension .NEW) and takes the
// target's name only once that file is complete. 1 when the target was
// written; 0 when not, and then the target stands as it was. As the direct
// copy into the target did, an unpacked payload is refused (0) while the
// target carries the read-only attribute; a packed one replaces a target of
// any attributes. The restored file has normal attributes. A payload whose
// header records the expanded size (the product's writer puts "RFBDATA" and
// 1Ah at offset 0 and the size at 8) must come out at exactly that size:
// the implode format has no checksum, and a stream with flipped bits can
// decode to the end with other bytes; such a payload is refused (0).
// With keepPresent, a target that holds other bytes is saved in the backup
// folder first (BackupFile), and not replaced when that fails; a target that
// already holds the payload's content is left as it is (1), so that a
// restore made again (after a power cut) never saves the restored file over
// the saved one.
int16_t RestoreSnapshotPayload(const char* payloadPath, const char* targetPath,
                               int16_t keepPresent = 0);

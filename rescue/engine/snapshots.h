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
int16_t RestoreRegistryFile(const char* payloadPath);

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
// any attributes. The restored file has normal attributes.
int16_t RestoreSnapshotPayload(const char* payloadPath, const char* targetPath);

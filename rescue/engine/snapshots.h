// Snapshot payloads, the registry restore and the undo from the backup
// folder.
#pragma once
#include <cstdint>

int16_t CopySnapshotPayload(const char* snapshotPath, const char* workPath,
                            const char* targetPath, int16_t* packed);
int16_t ExplodeFile(const char* compressedPath, const char* destinationPath);

int16_t FindLatestSnapshot(char* snapshotName);
int16_t FindTrackedItem(const char* key, uint32_t* itemId);
int16_t RestoreRegistry();
int16_t RestoreRegistryFile(const char* payloadPath);

void UndoFromBackup();

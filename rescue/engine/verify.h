// The verify-and-restore pass, the restore of one system file and the
// VMM32.VXD rebuild.
#pragma once
#include <cstdint>
#include "engine/databases.h"

int16_t VerifyDatabase(int16_t kind);
// The basic list of a kind: count entries from offset start of the index.
int16_t VerifyBasicList(int32_t start, int16_t count);
// The added list, which follows the basic list that starts at start.
int16_t VerifyAddedList(int32_t start, int16_t basicCount, int16_t addedCount);
void RestoreEntry(uint32_t expected, SystemFileRecord* record);

int16_t AskRestoreSource();
void RestoreFile(uint32_t expected, SystemFileRecord* record);
int16_t RestoreFromCd(uint32_t expected, SystemFileRecord* record);
int16_t RestoreFromDiskettes(uint32_t expected, SystemFileRecord* record);
int16_t SearchHardDisks(uint32_t expected, SystemFileRecord* record,
                        const char* destination);
int16_t SearchTree(const char* pattern, uint32_t expected,
                   SystemFileRecord* record, const char* destination);

int16_t RebuildVmm32(SystemFileRecord* record);

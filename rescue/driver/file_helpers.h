// Copy, backup, move and compare: the file operations every repair ends in.
#pragma once
#include <cstdint>

// The shared 4096-byte transfer buffer (also used by the payload copy).
extern uint8_t CopyBuffer[4096];
// The two blocks SameFileContents compares.
extern uint8_t FirstCompareBuffer[4096];
extern uint8_t SecondCompareBuffer[4096];

int16_t CopyFile(const char* destination, const char* source);
int16_t BackupFile(const char* path);
int16_t MoveFileTo(const char* file, const char* directory);
int16_t SameFileContents(const char* first, const char* second);
// The length of an open file, its pointer left at offset from the start.
// 0 when a seek fails.
int16_t FileLength(int16_t handle, int32_t offset, int32_t* length);

// Copy, compare and delete: the plain file operations under every repair
// (the ones that replace a file of the installation are in replace_file.h).
#pragma once
#include <cstdint>

#include "platform/tuning.h"

// The shared transfer buffer (also used by the payload copy).
extern uint8_t CopyBuffer[TUNE_COPY_BUFFER];
// The two blocks SameFileContents compares.
extern uint8_t FirstCompareBuffer[TUNE_COPY_BUFFER];
extern uint8_t SecondCompareBuffer[TUNE_COPY_BUFFER];

// Clears the read-only attribute, then deletes. 1 when the file was deleted.
int16_t ForceDeleteFile(const char* path);
int16_t CopyFile(const char* destination, const char* source);
// DosSetAttributes, made once more when it fails (a drive that did not
// answer once): the attributes of a file that has just taken its name.
int16_t SetAttributesRetried(const char* path, uint8_t attributes);
int16_t SameFileContents(const char* first, const char* second);
// Copies length bytes from the current position of source to destination
// in blocks of CopyBuffer. 0 on a short read or write (a full disk); nothing
// to copy is success.
int16_t CopyBytes(int16_t source, int16_t destination, int32_t length);
// The length of an open file, its pointer left at offset from the start.
// 0 when a seek fails.
int16_t FileLength(int16_t handle, int32_t offset, int32_t* length);

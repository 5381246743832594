// The Windows 95 setup cabinets: locating them, EXTRACT runs, and the
// restore of a database file from the cabinets its record names.
#pragma once
#include <cstdint>
#include "engine/databases.h"

int16_t IsCdromDrive(int16_t drive);  // drive 0 = A:
int16_t PathExists(const char* path);
int16_t FindSetupFiles();
int16_t ExtractFromCab(const char* cabinet, const char* fileName, const char* destination);
int16_t ExtractFile(int16_t mode, const char* cabinetName, const char* fileName,
                    const char* destination);
int16_t ExtractFromDiskCab(const char* cabinetName, const char* fileName, const char* destination);
// 1 when destination\name exists, 2 for "NOCAB", 0 otherwise.
int16_t RestoreFromSetupCabs(SystemFileRecord record, const char* destination);
int16_t RestoreFromDiskCabs(SystemFileRecord record, const char* destination);

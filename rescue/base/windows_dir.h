// Finding the Windows directory on the local hard disks.
#pragma once
#include <cstdint>

int16_t FindWindowsDir();
int16_t SearchWindowsDir(const char* pattern);

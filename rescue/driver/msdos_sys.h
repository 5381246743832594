// MSDOS.SYS: copied from the kept copy or written anew.
#pragma once
#include <cstdint>

void RepairMsdosSys();
int16_t WriteMsdosSys(const char* path);

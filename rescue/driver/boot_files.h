// Boot-file repair: IO.SYS, COMMAND.COM, CONFIG.SYS, AUTOEXEC.BAT.
#pragma once
#include <cstdint>

void DetectW40Set();
int16_t FindMissingBootFiles();
int16_t RepairBootFiles();
int16_t RestoreFromSnapshot(const char* target, int16_t row);

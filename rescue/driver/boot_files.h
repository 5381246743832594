// Boot-file repair: IO.SYS, COMMAND.COM, CONFIG.SYS, AUTOEXEC.BAT.
#pragma once
#include <cstdint>

struct BootFile {
  uint8_t Missing;
  char FloppyPath[260];
  char W40Path[260];
  char BootPath[260];
  uint8_t Attributes;
};

extern BootFile BootFileTable[4];
extern int16_t BootFileCount;
extern uint8_t UseW40Set;

void DetectW40Set();
int16_t FindMissingBootFiles();
int16_t RepairBootFiles();
int16_t RestoreFromSnapshot(const char* target, int16_t row);

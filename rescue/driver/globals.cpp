// The start-up globals, shared by every subsystem of `rescue`.
#include "driver/settings.h"

char ProgramDrive = 'C';
uint8_t UndoMode = 0;
char ProductDir[260];
char EDiskDir[260];
char TempDir[260];
char SystemIniPath[260];
uint8_t CdromFound = 0;

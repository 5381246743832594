// Start-up state of `rescue`: the program drive, the undo switch, the
// directories derived from MEDICBOX.INI, and the EDiskUsed setting.
#pragma once
#include <cstdint>

extern char ProgramDrive;        // upper-case letter of the program's drive
extern uint8_t UndoMode;
extern char ProductDir[260];     // value of MedicBoxDir
extern char EDiskDir[260];       // ProductDir + "\EDISK"
extern char TempDir[260];        // "C:\TMP"; empty in the undo scenario
extern char SystemIniPath[260];  // WindowsDir + "\SYSTEM.INI"
extern uint8_t CdromFound;

// 1 when the program runs from a diskette (A: or B:).
inline bool DisketteRun() { return ProgramDrive == 'A' || ProgramDrive == 'B'; }

int16_t InitRescue();
int16_t ReadEDiskUsed(int16_t* value);
int16_t WriteEDiskUsed(int16_t n);
int16_t CreateWnBootNgMarker();

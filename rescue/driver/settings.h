// The start-up sequence of `rescue` (the state it sets is in state.h), the
// EDiskUsed setting and the WNBOOTNG.STS marker.
#pragma once
#include <cstdint>

#include "state.h"

// 1 when the program runs from a diskette (A: or B:).
inline bool DisketteRun() { return ProgramDrive == 'A' || ProgramDrive == 'B'; }

int16_t InitRescue();
int16_t ReadEDiskUsed(int16_t* value);
int16_t WriteEDiskUsed(int16_t n);
int16_t CreateWnBootNgMarker();
// Appends the product's Windows-side program to the Run line of WIN.INI
// [Windows] (a new Run line when there is none).
void AddRunEntry();

// The start-up sequence of `rescue` (the state it sets is in state.h), the
// EDiskUsed setting, the WNBOOTNG.STS marker and the WIN.INI Run entry. That
// the marks are due is the run journal's to record (base/pending_marks.h).
#pragma once
#include <cstdint>

#include "base/state.h"

// 1 when the program runs from a diskette (A: or B:).
inline bool DisketteRun() { return ProgramDrive == 'A' || ProgramDrive == 'B'; }

int16_t InitRescue();
int16_t ReadEDiskUsed(int16_t* value);
int16_t WriteEDiskUsed(int16_t n);
int16_t CreateWnBootNgMarker();
// Appends the product's Windows-side program to the Run line of WIN.INI
// [Windows] (a new Run line when there is none), whether or not the line
// already names it: two runs that both repair name it twice. 0 when WIN.INI
// could not be rewritten.
int16_t AddRunEntry();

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
// A repair is about to change a file: the restart is needed, and the marks
// for the next Windows start become pending. Their record (EDISKPND.STS in
// the Windows directory) is written before the repair's first write, so
// that a run cut off after its last repair and before its marks leaves the
// next run, which finds nothing left to repair, the marks to write.
void NoteRepairStarting();
// 1 when an earlier repair left its marks pending.
int16_t MarksPending();
// The pending marks are written (or an earlier run's marks stand): the
// record goes.
void ClearPendingMarks();
// Appends the product's Windows-side program to the Run line of WIN.INI
// [Windows] (a new Run line when there is none), unless the line already
// names it.
void AddRunEntry();

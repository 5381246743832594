// The start-up sequence of `rescue` (the state it sets is in state.h), the
// EDiskUsed setting and the WNBOOTNG.STS marker.
#pragma once
#include <cstdint>

#include "base/state.h"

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
// The marks for the next Windows start are about to be written: their
// record stands until they are (see RecordForNextStart).
void NotePendingMarks();
// 1 when an earlier repair left its marks pending.
int16_t MarksPending();
// The pending marks are written (or an earlier run's marks stand): the
// record goes.
void ClearPendingMarks();
// Appends the product's Windows-side program to the Run line of WIN.INI
// [Windows] (a new Run line when there is none), whether or not the line
// already names it: two runs that both repair name it twice. Only a run that
// finishes the marks of a run cut off while writing them (MarksPendingAtStart)
// leaves a line that already names the program as it is, since the cut run
// may have written it already.
void AddRunEntry();

// What a repair leaves for the next Windows start to find: the record that
// its marks (EDiskUsed, WNBOOTNG.STS, the Run entry) are pending. Both the
// repair steps and the verification pass note that they are about to
// change a file; the main flow writes and clears the marks.
#pragma once
#include <cstdint>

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

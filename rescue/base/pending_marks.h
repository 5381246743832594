// What a repair leaves for the next Windows start to find: the marks
// (EDiskUsed, WNBOOTNG.STS, the Run entry) become due once a repair is
// about to change a file, and the run's journal says so, so that a run cut
// off after its last repair and before its marks leaves the next run, which
// finds nothing left to repair, the marks to write.
#pragma once
#include <cstdint>

// A repair is about to change a file: the restart is needed, and the
// journal records that the marks are due.
void NoteRepairStarting();

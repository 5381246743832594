// The marks become due with the first repair of a run.
#include "base/pending_marks.h"

#include "base/journal.h"
#include "base/state.h"

void NoteRepairStarting() {
  RestartNeeded = 1;
  JournalNoteRestart();
}

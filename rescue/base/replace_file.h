// Replacing a file of the installation without ever losing it, as a step of
// the run's journal (journal.h): the new file is written whole under a name
// of its own, the present file keeps existing under the step's kept name
// until the new one has taken its name, and the next run finishes or undoes
// a step that a power cut interrupted. DOS cannot rename onto an existing
// name, so a plain delete-then-rename would leave nothing when the second
// step fails.
#pragma once
#include <cstdint>

#include "base/journal.h"
#include "platform/pc.h"

// path with its extension replaced by extension (".TMP"), into out (DOS_PATH_SIZE
// bytes). 0 when it would not fit.
int16_t SiblingWithExtension(const char* path, const char* extension, char* out);

// A copy of source that takes destination's name only when complete: a
// copy that fails (a full disk, a diskette that cannot be read to its end)
// or is cut off leaves destination as it was, or missing when it was
// missing. 1 when the copy is in place.
int16_t CopyReplacing(const char* destination, const char* source);
// The same copy; backupOf names the file a backup copies (null otherwise),
// for the journal; attributes (KEEP_ATTRIBUTES: those the copy gets) are
// given to the copy within the step, so that a cut-off run's next run
// gives them too.
int16_t CopyReplacingFrom(const char* destination, const char* source, const char* backupOf,
                          int16_t attributes = KEEP_ATTRIBUTES);

// A copy of path in EDiskDir\BACKUP (one slot per file name), for the undo.
// 1 when it is there, or when there is no file to keep. A slot that holds
// the bytes path had before a cut-off run changed it is kept as it is.
int16_t BackupFile(const char* path);
// The interpreter's move of file into directory, replacing the file of that
// name there. 0 when the files show that it went through (a real COMMAND /C
// hands back 0 whatever its move did), 1 when they show it did not; -1 for a
// missing file, a path the interpreter would read otherwise or a step the
// journal could not take.
int16_t MoveFileTo(const char* file, const char* directory);
// The same move, the moved file given attributes before the file it
// replaced is deleted.
int16_t MoveFileWithAttributes(const char* file, const char* directory, uint8_t attributes);
// The interpreter's move of the step's work file onto the step's target
// ("move WORK TARGET > NUL"), for FinishReplace. 1 when it arrived.
int16_t MoveOntoTarget(const ReplaceStep* step);

// A file written under a name the program must use as it is (TMP.$$$,
// MSDOS.TMP, CONFIG.TMP) and then put in the target's place: the name is
// claimed (a file of the user's there is set aside) and the step journaled
// before anything is written.
struct FixedNameStep {
  ClaimedName claim;
  ReplaceStep step;
};
// 1 when temp may be written.
int16_t BeginAtFixedName(FixedNameStep* f, const char* target, const char* temp);
// written 1: temp takes the target's name (through mover when not null);
// 0: temp goes and the target stays. Either way the claimed name is given
// back. 1 when the new file is in place.
int16_t FinishAtFixedName(FixedNameStep* f, int16_t written, int16_t attributes, StepMover mover);

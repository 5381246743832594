// Replacing a file of the installation without ever losing it: the present
// file keeps existing, under a name of its own beside it, until the new file
// has taken its name. DOS cannot rename onto an existing name, so a plain
// delete-then-rename would leave nothing when the second step fails.
#pragma once
#include <cstdint>

#include "platform/pc.h"

// A file moved out of the way: path renamed to kept (the same name with the
// extension .$$$, in the same directory), its attributes remembered.
struct SetAsideFile {
  char path[DOS_PATH_SIZE];
  char kept[DOS_PATH_SIZE];
  uint8_t attributes;
  uint8_t held;  // 1 when path was renamed to kept
};

// path with its extension replaced by extension (".TMP"), into out (DOS_PATH_SIZE
// bytes). 0 when it would not fit.
int16_t SiblingWithExtension(const char* path, const char* extension,
                             char* out);

// Frees the name path: an existing file is renamed to its kept name (its
// read-only attribute cleared first, since DOS refuses to rename a
// read-only file). 1 when the name is free, 0 when the file could not be
// moved out of the way (it then stands as it was).
int16_t SetFileAside(const char* path, SetAsideFile* aside);
// The new file did not arrive: whatever now has the name is removed and the
// kept file gets its name and attributes back.
void PutFileBack(SetAsideFile* aside);
// The new file is in place: the kept file is deleted.
void DropSetAside(SetAsideFile* aside);
// A run that was cut off (a power cut) between setting a file aside and
// its new file taking the name leaves the name free and the file under its
// kept name: the kept file gets its name back. Cut off after the new file
// took the name, it leaves the kept file beside it: the kept file is
// deleted. Called before a file that is replaced this way is read or
// replaced again. 1 when it was put back, 2 when a kept file beside the
// file was deleted, 0 when there was none (or it stays).
int16_t RecoverSetAside(const char* path);

// A copy of source written beside destination (its name with .NEW) that
// takes destination's name only when complete: a copy that fails (a full
// disk, a diskette that cannot be read to its end) or is cut off leaves
// destination as it was, or missing when it was missing. 1 when the copy
// is in place.
int16_t CopyReplacing(const char* destination, const char* source);

// newFile (complete, in target's directory) takes target's name. 1 when it
// did; 0 when not, and then target stands as it was and newFile is deleted.
int16_t ReplaceWithNewFile(const char* newFile, const char* target);

// A copy of path in EDiskDir\BACKUP (one slot per file name), for the undo.
// 1 when it is there, or when there is no file to keep.
int16_t BackupFile(const char* path);
// The interpreter's move of file into directory, replacing the file of that
// name there. The result is the interpreter's; -1 for a path it would read
// otherwise.
int16_t MoveFileTo(const char* file, const char* directory);
// The same move, the moved file given attributes before the file it
// replaced, set aside, is deleted: a run cut off in between leaves that
// file beside it, and the next run's RecoverSetAside tells it to set them.
int16_t MoveFileWithAttributes(const char* file, const char* directory,
                               uint8_t attributes);

// Copies, backups and the interpreter's move as journal steps (journal.h):
// each is announced before the first byte is written, its new file is
// complete before it takes the name, and the file it replaces keeps its
// bytes under the step's kept name until then.
#include "base/replace_file.h"

#include <cstdio>
#include <cstring>

#include "base/file_helpers.h"
#include "base/name_rules.h"
#include "base/state.h"
#include "platform/pc.h"

namespace {

// "move %s %s > NUL" with two paths of up to 259 characters.
const uint16_t kCommandSize = 2 * DOS_PATH_SIZE + 16;

// The file name and extension of path, without drive or directory.
const char* NamePart(const char* path) {
  const char* name = (path[0] != '\0' && path[1] == ':') ? path + 2 : path;
  for (const char* p = name; *p; ++p)
    if (*p == '\\' || *p == '/') name = p + 1;
  return name;
}

// Where the move of the step being finished goes: a directory (MoveFileTo)
// or the target's own path (the HIMEM edit's move onto CONFIG.SYS).
const char* MoveDestination = nullptr;

int16_t RunMove(const char* file, const char* destination, const char* arrival) {
  if (!IsCommandWord(file) || !IsCommandWord(destination)) return 0;
  char command[kCommandSize];
  if (snprintf(command, sizeof command, "move %s %s > NUL", file, destination) >=
      int(sizeof command))
    return 0;
  // A real COMMAND /C hands back 0 whatever its move did, so the files
  // tell: the file left its place and stands at its arrival.
  return RtSystem(command) >= 0 && RtAccess(file) != 0 && RtAccess(arrival) == 0;
}

int16_t MoveIntoDirectory(const ReplaceStep* step) {
  return RunMove(step->work, MoveDestination, step->target);
}

}  // namespace

int16_t SiblingWithExtension(const char* path, const char* extension, char* out) {
  const char* name = strrchr(path, '\\');
  name = name != nullptr ? name + 1 : path;
  const char* dot = strrchr(name, '.');
  size_t stem = dot != nullptr ? size_t(dot - path) : strlen(path);
  if (stem >= DOS_PATH_SIZE) return 0;
  char base[DOS_PATH_SIZE];
  memcpy(base, path, stem);
  base[stem] = '\0';
  return JoinPath(out, base, extension);
}

int16_t CopyReplacing(const char* destination, const char* source) {
  return CopyReplacingFrom(destination, source, nullptr);
}

int16_t MoveOntoTarget(const ReplaceStep* step) {
  return RunMove(step->work, step->target, step->target);
}

// One backup slot per file name in EDiskDir\BACKUP: the newest backup of a
// name replaces the older one, whatever directory either came from, except
// a slot a cut-off run filled from the same file before it changed that
// file: it holds the only copy of the original. A copy that fails leaves
// the slot as it was, so that an undo never puts a shortened file back.
int16_t BackupFile(const char* path) {
  if (RtAccess(path) != 0) return 1;  // nothing to keep
  char backupPath[DOS_PATH_SIZE];
  if (!BuildPath(backupPath, EDiskDir, "BACKUP") ||
      !BuildPath(backupPath, backupPath, NamePart(path)))
    return 0;
  if (BackupKept(backupPath, path)) return 1;
  return CopyReplacingFrom(backupPath, path, path);
}

namespace {

// Outside the byte: the moved file keeps the attributes the move gave it.
const int16_t kKeepAttributes = KEEP_ATTRIBUTES;

// The move as a journal step: the file of that name in the directory is
// set aside under the step's kept name (the interpreter's move would not
// replace it), the move runs with its messages sent to NUL, and the kept
// file is deleted once the moved file has its name, or gets its name back
// when the move failed. A path that the interpreter would read as more than
// one plain name is refused (-1) before anything is touched; so is a file
// that is not there, which leaves the target as it is.
int16_t Move(const char* file, const char* directory, int16_t attributes) {
  if (!IsCommandWord(file) || !IsCommandWord(directory)) return -1;
  const char* lastSeparator = strrchr(file, '\\');
  char target[DOS_PATH_SIZE];
  if (lastSeparator == nullptr || !JoinPath(target, directory, lastSeparator)) return -1;
  if (RtAccess(file) != 0) return -1;
  ReplaceStep step;
  // The file moved in is the caller's (a saved copy, a fetched candidate):
  // the step never deletes it.
  if (!BeginReplace(&step, target, file, nullptr, 0)) return -1;
  MoveDestination = directory;
  int16_t arrived = FinishReplace(&step, attributes, MoveIntoDirectory);
  MoveDestination = nullptr;
  return arrived ? 0 : 1;
}

}  // namespace

int16_t CopyReplacingFrom(const char* destination, const char* source, const char* backupOf,
                          int16_t attributes) {
  ReplaceStep step;
  if (!BeginReplace(&step, destination, nullptr, backupOf)) return 0;
  if (!CopyFile(step.work, source)) {
    AbandonReplace(&step);
    return 0;
  }
  return FinishReplace(&step, attributes, nullptr);
}

int16_t MoveFileTo(const char* file, const char* directory) {
  return Move(file, directory, kKeepAttributes);
}

int16_t MoveFileWithAttributes(const char* file, const char* directory, uint8_t attributes) {
  return Move(file, directory, attributes);
}

int16_t BeginAtFixedName(FixedNameStep* f, const char* target, const char* temp) {
  f->step.open = 0;
  if (!ClaimName(temp, &f->claim)) return 0;
  if (BeginReplace(&f->step, target, temp, nullptr)) return 1;
  ReleaseName(&f->claim);
  return 0;
}

int16_t FinishAtFixedName(FixedNameStep* f, int16_t written, int16_t attributes, StepMover mover) {
  int16_t done = 0;
  if (written)
    done = FinishReplace(&f->step, attributes, mover);
  else
    AbandonReplace(&f->step);
  ReleaseName(&f->claim);
  return done;
}

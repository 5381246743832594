// The rename dance that keeps a file of the installation until its new
// content has taken the name: old -> NAME.$$$, new -> old's name, then the
// kept copy is deleted; when the second rename fails the kept copy is
// renamed back. The backup copy and the interpreter's move, which replace
// files the same way, are here too.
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

}  // namespace

int16_t SiblingWithExtension(const char* path, const char* extension,
                             char* out) {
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

int16_t SetFileAside(const char* path, SetAsideFile* aside) {
  aside->held = 0;
  aside->attributes = ATTR_NORMAL;
  if (snprintf(aside->path, sizeof aside->path, "%s", path) >=
          int(sizeof aside->path) ||
      !SiblingWithExtension(path, ".$$$", aside->kept))
    return 0;
  RecoverSetAside(path);
  if (RtAccess(path) != 0) return 1;  // nothing there: the name is free

  ForceDeleteFile(aside->kept);  // left by a run cut off after the rename
  if (DosGetAttributes(path, &aside->attributes) != DOSERR_OK) return 0;
  DosSetAttributes(path, uint8_t(aside->attributes & ~ATTR_READONLY));
  if (DosRename(path, aside->kept) != DOSERR_OK) {
    DosSetAttributes(path, aside->attributes);
    return 0;
  }
  aside->held = 1;
  return 1;
}

void PutFileBack(SetAsideFile* aside) {
  if (!aside->held) return;
  ForceDeleteFile(aside->path);  // a partial file that took the name
  if (DosRename(aside->kept, aside->path) == DOSERR_OK) {
    DosSetAttributes(aside->path, aside->attributes);
    aside->held = 0;
  }
}

void DropSetAside(SetAsideFile* aside) {
  if (!aside->held) return;
  ForceDeleteFile(aside->kept);
  aside->held = 0;
}

int16_t CopyReplacing(const char* destination, const char* source) {
  char newFile[DOS_PATH_SIZE];
  if (!SiblingWithExtension(destination, ".NEW", newFile) ||
      strcmp(newFile, destination) == 0)
    return 0;
  if (!CopyFile(newFile, source)) {
    ForceDeleteFile(newFile);
    return 0;
  }
  return ReplaceWithNewFile(newFile, destination);
}

// Every file that takes a name this way is complete before it does, so a
// file under the name beside a kept copy means the cut came after the
// rename: the kept copy is the old file, which the run meant to delete.
int16_t RecoverSetAside(const char* path) {
  char kept[DOS_PATH_SIZE];
  if (!SiblingWithExtension(path, ".$$$", kept) || strcmp(kept, path) == 0 ||
      RtAccess(kept) != 0)
    return 0;
  if (RtAccess(path) == 0) return ForceDeleteFile(kept) ? 2 : 0;
  return DosRename(kept, path) == DOSERR_OK;
}

int16_t ReplaceWithNewFile(const char* newFile, const char* target) {
  SetAsideFile aside;
  if (!SetFileAside(target, &aside)) {
    ForceDeleteFile(newFile);
    return 0;
  }
  if (DosRename(newFile, target) != DOSERR_OK) {
    PutFileBack(&aside);
    ForceDeleteFile(newFile);
    return 0;
  }
  DropSetAside(&aside);
  return 1;
}

// One backup slot per file name in EDiskDir\BACKUP: the newest backup of a
// name replaces the older one, whatever directory either came from. A copy
// that fails is removed again, so that an undo never puts a shortened file
// back in place of the one that was saved.
int16_t BackupFile(const char* path) {
  if (RtAccess(path) != 0) return 1;  // nothing to keep
  char backupPath[DOS_PATH_SIZE];
  if (!BuildPath(backupPath, EDiskDir, "BACKUP") ||
      !BuildPath(backupPath, backupPath, NamePart(path)))
    return 0;
  // The earlier copy in the slot keeps its name until the new one is whole.
  return CopyReplacing(backupPath, path);
}

namespace {

// Outside the byte: the moved file keeps the attributes the move gave it.
const uint16_t kKeepAttributes = 0x100;

// The file of that name in the directory is set aside first (read-only or
// not; SetFileAside), since the interpreter's move would not replace it;
// then the move runs with its messages sent to NUL. The file set aside is
// deleted once the moved file has its name, and gets its name back when the
// move failed; a run cut off in between finds it (RecoverSetAside). A real
// COMMAND /C hands back 0 whatever its move did, so the files tell: the
// result is 0 when the file left its place and stands at the target, else
// 1 (-1 when the interpreter could not be started). The target is kept when the
// file to move is missing, and a path that the interpreter would read as
// more than one plain name is refused (-1) before anything is touched.
int16_t Move(const char* file, const char* directory, uint16_t attributes) {
  if (!IsCommandWord(file) || !IsCommandWord(directory))
    return -1;
  char command[kCommandSize];
  if (snprintf(command, sizeof command, "move %s %s > NUL", file,
               directory) >= int(sizeof command))
    return -1;
  char target[DOS_PATH_SIZE];
  SetAsideFile aside;
  aside.held = 0;
  const char* lastSeparator = strrchr(file, '\\');
  int16_t there = RtAccess(file) == 0;
  if (lastSeparator != nullptr) {
    if (!JoinPath(target, directory, lastSeparator)) return -1;
    if (there) SetFileAside(target, &aside);
  }
  int16_t result = RtSystem(command);
  int16_t arrived = lastSeparator != nullptr && result >= 0 && there && RtAccess(file) != 0 &&
                    RtAccess(target) == 0;
  if (lastSeparator != nullptr && result >= 0) result = arrived ? 0 : 1;
  if (arrived && attributes != kKeepAttributes)
    SetAttributesRetried(target, uint8_t(attributes));
  if (!aside.held) return result;
  if (arrived)
    DropSetAside(&aside);
  else
    PutFileBack(&aside);
  return result;
}

}  // namespace

int16_t MoveFileTo(const char* file, const char* directory) {
  return Move(file, directory, kKeepAttributes);
}

int16_t MoveFileWithAttributes(const char* file, const char* directory,
                               uint8_t attributes) {
  return Move(file, directory, attributes);
}

// The rename dance that keeps a file of the installation until its new
// content has taken the name: old -> NAME.$$$, new -> old's name, then the
// kept copy is deleted; when the second rename fails the kept copy is
// renamed back.
#include "base/replace_file.h"

#include <cstdio>
#include <cstring>

#include "base/name_rules.h"
#include "base/file_helpers.h"
#include "platform/pc.h"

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

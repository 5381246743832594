#include "standin.h"

#include <cstdio>
#include <cstring>

void Say(const char* a, const char* b, const char* c, const char* d) {
  RtPutStdout(a);
  RtPutStdout(b);
  RtPutStdout(c);
  RtPutStdout(d);
}

bool Canonical(const char* path, char* out) {
  return strlen(path) < 128 && DosTruename(path, out) == DOSERR_OK;
}

bool IsDirectory(const char* canonical) {
  if (strlen(canonical) == 3 && canonical[1] == ':' && canonical[2] == '\\') {
    // A root: it exists when the drive can be searched.
    char pattern[8];
    snprintf(pattern, sizeof pattern, "%c:\\*.*", canonical[0]);
    DosFindData entry;
    uint16_t e = DosFindFirst(pattern, ATTR_DIRECTORY | ATTR_HIDDEN | ATTR_SYSTEM, &entry);
    return e == DOSERR_OK || e == DOSERR_NO_MORE_FILES || e == DOSERR_FILE_NOT_FOUND;
  }
  uint8_t attributes = 0;
  return DosGetAttributes(canonical, &attributes) == DOSERR_OK &&
         (attributes & ATTR_DIRECTORY) != 0;
}

bool JoinPath(char* out, uint16_t size, const char* dir, const char* name) {
  size_t length = strlen(dir);
  const char* separator = length > 0 && dir[length - 1] != '\\' && dir[length - 1] != ':' ? "\\" : "";
  return snprintf(out, size, "%s%s%s", dir, separator, name) < int(size);
}

const char* LastComponent(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == ':' || *p == '/') last = p + 1;
  return last;
}

static char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b)
    if (Upper(*a) != Upper(*b)) return false;
  return *a == *b;
}

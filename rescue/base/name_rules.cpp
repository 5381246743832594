// The shared name and path rules (name_rules.h).
#include "base/name_rules.h"

#include <cstdio>
#include <cstring>

#include "platform/pc.h"

namespace {

int16_t IsNameCharacter(unsigned char c) {
  if (c >= 0x80) return 1;  // code-page letters
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return 1;
  // DOS's punctuation for names. Excluded on purpose: blank . " * + , / :
  // ; < = > ? [ \ ] | and control codes, which DOS refuses in a name or the
  // command interpreter reads as separators, switches or redirections.
  return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

// The reserved device names; DOS opens the device whatever the extension.
int16_t IsDeviceName(const char* name, int16_t baseLength) {
  static const char* const kDevices[] = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                         "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};
  char base[9];
  memcpy(base, name, size_t(baseLength));
  base[baseLength] = '\0';
  for (const char* device : kDevices)
    if (SameTextIgnoringCase(base, device)) return 1;
  return 0;
}

// Length of the drive and directory of path as the run time's path splitter
// takes them: through the last backslash (or slash), else through the
// drive's colon.
size_t DirectoryPartLength(const char* path) {
  size_t length = (path[0] != '\0' && path[1] == ':') ? 2 : 0;
  for (size_t i = 0; path[i] != '\0'; ++i)
    if (path[i] == '\\' || path[i] == '/') length = i + 1;
  return length;
}

// Drive and directory of path, then the given parts.
int16_t JoinToDirectory(const char* path, const char* name, const char* suffix, char* out) {
  size_t length = DirectoryPartLength(path);
  if (length >= DOS_PATH_SIZE) return 0;
  char directory[DOS_PATH_SIZE];
  memcpy(directory, path, length);
  directory[length] = '\0';
  return JoinPath(out, directory, name, suffix);
}

}  // namespace

char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int16_t BeginsWithIgnoringCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix)
    if (FoldCase(*text) != FoldCase(*prefix)) return 0;
  return 1;
}

int16_t SameTextIgnoringCase(const char* first, const char* second) {
  for (; *first || *second; ++first, ++second)
    if (FoldCase(*first) != FoldCase(*second)) return 0;
  return 1;
}

int16_t IsPlainFileName(const char* name) {
  if (name == nullptr) return 0;
  int16_t base = 0;
  while (name[base] != '\0' && name[base] != '.') {
    if (!IsNameCharacter((unsigned char)name[base])) return 0;
    if (++base > 8) return 0;
  }
  if (base == 0) return 0;  // empty, ".", "..", ".EXT"
  if (name[base] == '.') {
    const char* extension = name + base + 1;
    int16_t length = 0;
    for (; extension[length] != '\0'; ++length)
      if (length >= 3 || !IsNameCharacter((unsigned char)extension[length])) return 0;
    if (length == 0) return 0;  // "NAME."
  }
  return !IsDeviceName(name, base);
}

int16_t IsCommandWord(const char* text) {
  if (text[0] == '\0') return 0;
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c <= ' ' || strchr("\"<>|,;=+*?/", c) != nullptr) return 0;
  }
  return 1;
}

int16_t IsDotEntry(const char* name) { return strcmp(name, ".") == 0 || strcmp(name, "..") == 0; }

int16_t JoinPath(char* out, const char* first, const char* second, const char* third) {
  char joined[DOS_PATH_SIZE];
  if (snprintf(joined, sizeof joined, "%s%s%s", first, second, third) >= int(sizeof joined))
    return 0;
  memcpy(out, joined, strlen(joined) + 1);
  return 1;
}

int16_t BuildPath(char* out, const char* directory, const char* name) {
  return JoinPath(out, directory, "\\", name);
}

int16_t SiblingPath(const char* path, const char* name, char* out) {
  return JoinToDirectory(path, name, "", out);
}

int16_t SubdirPattern(const char* path, char* out, const char* name) {
  return JoinToDirectory(path, name, "\\*.*", out);
}

int16_t CanonicalPath(const char* path, char* out) { return DosTruename(path, out) == DOSERR_OK; }

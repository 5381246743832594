// Tables shared by the platform layers: see key_names.h.
#include "platform/common/key_names.h"

#include <cstring>

#include "platform/pc.h"

namespace {

struct Named {
  const char* name;
  uint16_t key;
};

const Named kNamed[] = {
    {"ENTER", 0x1C0D}, {"ESC", 0x011B},  {"SPACE", 0x3920}, {"TAB", 0x0F09},
    {"BACKSPACE", 0x0E08}, {"UP", 0x4800}, {"DOWN", 0x5000}, {"LEFT", 0x4B00},
    {"RIGHT", 0x4D00}, {"HOME", 0x4700}, {"END", 0x4F00},  {"PGUP", 0x4900},
    {"PGDN", 0x5100}, {"INS", 0x5200},   {"DEL", 0x5300},   {"F1", 0x3B00},
    {"F2", 0x3C00},   {"F3", 0x3D00},    {"F4", 0x3E00},    {"F5", 0x3F00},
    {"F6", 0x4000},   {"F7", 0x4100},    {"F8", 0x4200},    {"F9", 0x4300},
    {"F10", 0x4400},  {"F11", 0x8500},   {"F12", 0x8600},
};

// US keyboard rows: scan code of the first key, plain and shifted characters.
struct Row {
  uint8_t scan;
  const char* plain;
  const char* shifted;
};
const Row kRows[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

uint16_t KeyForChar(uint8_t ch) {
  if (ch == ' ') return 0x3920;
  if (ch == 0) return 0;
  for (const Row& row : kRows) {
    const char* sets[2] = {row.plain, row.shifted};
    for (const char* set : sets) {
      const char* at = strchr(set, ch);
      if (at != nullptr) return static_cast<uint16_t>(((row.scan + (at - set)) << 8) | ch);
    }
  }
  return ch;
}

uint16_t KeyForName(const char* name, size_t length) {
  for (const Named& n : kNamed) {
    if (strlen(n.name) != length) continue;
    size_t i = 0;
    while (i < length && Upper(name[i]) == n.name[i]) ++i;
    if (i == length) return n.key;
  }
  return 0;
}

// The run time maps DOS errors to C errno values as the DOS C compilers do
// (a missing directory or drive is ENOENT too), and perror prints the errno's
// text.
const char* ErrorTextFor(uint16_t error) {
  switch (error) {
    case 0: return "Error 0";
    case DOSERR_FILE_NOT_FOUND:
    case DOSERR_PATH_NOT_FOUND:
    case DOSERR_INVALID_DRIVE:
    case DOSERR_NO_MORE_FILES: return "No such file or directory";
    case DOSERR_TOO_MANY_OPEN_FILES: return "Too many open files";
    case DOSERR_ACCESS_DENIED:
    case DOSERR_CURRENT_DIRECTORY:
    case DOSERR_WRITE_PROTECT:
    case DOSERR_NOT_READY:
    case DOSERR_FAIL_ON_INT24: return "Permission denied";
    case DOSERR_INVALID_HANDLE: return "Bad file number";
    case DOSERR_OUT_OF_MEMORY: return "Not enough memory";
    case DOSERR_NOT_SAME_DEVICE: return "Cross-device link";
    case DOSERR_DISK_FULL: return "No space left on device";
    case DOSERR_FILE_EXISTS: return "File exists";
    default: return "Invalid argument";
  }
}

// Files, attributes, directories, directory search and drives over INT 21h.
// DOS does the work; the layer only keeps the conventions of pc.h where DOS
// versions differ or are lax (attribute bits that may not be set, a seek
// before the start, standard input).
#include <cstring>

#include "platform/dos/layer.h"

namespace doslayer {

uint16_t PathCall(uint16_t ax, const char* path, DosRegs* r) {
  *r = RtRegs(ax);
  r->dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(path));
  return RtDos(r);
}

}  // namespace doslayer

using namespace doslayer;

namespace {

const uint8_t kNotSettable = ATTR_DIRECTORY | ATTR_LABEL;

uint16_t Near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// "X:\", "X:" or "\": a root, which has no attribute byte.
bool IsRoot(const char* path) {
  if (path[0] != 0 && path[1] == ':') path += 2;
  return path[0] == 0 || ((path[0] == '\\' || path[0] == '/') && path[1] == 0);
}

// The DTA as DOS fills it for 4Eh/4Fh; its first 21 bytes are DOS's search
// state. It lives in the caller's record, so every search has its own.
struct __attribute__((packed)) Dta {
  uint8_t state[21];
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
};
static_assert(sizeof(Dta) == 43, "DOS's DTA layout");
static_assert(sizeof(Dta) <= sizeof(DosFindData::reserved), "the DTA fits the record");

uint16_t FindCall(uint16_t ax, const char* pattern, uint8_t mask, DosFindData* record) {
  DosRegs r = RtRegs(0x1A00);
  r.dx = Near(record->reserved);
  RtInt21(&r);
  r = RtRegs(ax);
  r.cx = mask;
  r.dx = Near(pattern);
  uint16_t e = RtDos(&r);
  if (e != 0) return e;
  Dta dta;
  memcpy(&dta, record->reserved, sizeof dta);
  record->attributes = dta.attributes;
  record->time = dta.time;
  record->date = dta.date;
  record->size = dta.size;
  memcpy(record->name, dta.name, sizeof record->name);
  record->name[12] = 0;
  return 0;
}

}  // namespace

// DOS refuses to write, truncate, delete or rename a read-only file, but not
// every DOS-alike does (DOSBox on a disk image opens it for writing): the
// layer asks first.
namespace {

// The path below is taken only where DOS ignores the attributes (DOSBox):
// a small buffer spares the data segment.
uint8_t CopyBuffer[256];

// Gives a file its attributes where 43h 01h did not: the file is renamed
// aside in its folder, made anew under its name with the attributes, its
// bytes and date copied over, and the old one deleted. A failure on the
// way puts the old file back under its name.
uint16_t RemakeWithAttributes(const char* path, uint8_t attributes) {
  char aside[128];
  size_t length = strlen(path), folder = length;
  while (folder > 0 && path[folder - 1] != '\\' && path[folder - 1] != ':') --folder;
  static const char kAside[] = "~ATTRIB.$$$";
  if (folder + sizeof kAside > sizeof aside) return DOSERR_PATH_NOT_FOUND;
  memcpy(aside, path, folder);
  memcpy(aside + folder, kAside, sizeof kAside);
  DosRegs r;
  PathCall(0x4100, aside, &r);
  r = RtRegs(0x5600);
  r.dx = Near(path);
  r.di = Near(aside);
  if (uint16_t e = RtDos(&r)) return e;
  uint16_t e = PathCall(0x3D00, aside, &r);
  uint16_t in = r.ax, out = 0;
  if (e == 0) {
    r = RtRegs(0x3C00);
    r.cx = attributes;
    r.dx = Near(path);
    e = RtDos(&r);
    out = r.ax;
    if (e != 0) {
      r = RtRegs(0x3E00);
      r.bx = in;
      RtDos(&r);
    }
  }
  if (e == 0) {
    for (;;) {
      r = RtRegs(0x3F00);
      r.bx = in;
      r.cx = sizeof CopyBuffer;
      r.dx = Near(CopyBuffer);
      if ((e = RtDos(&r)) != 0 || r.ax == 0) break;
      uint16_t got = r.ax;
      r = RtRegs(0x4000);
      r.bx = out;
      r.cx = got;
      r.dx = Near(CopyBuffer);
      if ((e = RtDos(&r)) == 0 && r.ax < got) e = DOSERR_DISK_FULL;
      if (e != 0) break;
    }
    r = RtRegs(0x5700);   // the old file's date and time go with it
    r.bx = in;
    if (e == 0 && RtDos(&r) == 0) {
      uint16_t time = r.cx, date = r.dx;
      r = RtRegs(0x5701);
      r.bx = out;
      r.cx = time;
      r.dx = date;
      RtDos(&r);
    }
    r = RtRegs(0x3E00);
    r.bx = in;
    RtDos(&r);
    r = RtRegs(0x3E00);
    r.bx = out;
    RtDos(&r);
  }
  if (e != 0) {
    PathCall(0x4100, path, &r);
    r = RtRegs(0x5600);
    r.dx = Near(aside);
    r.di = Near(path);
    RtDos(&r);
    return e;
  }
  PathCall(0x4100, aside, &r);
  return 0;
}

}  // namespace

static bool IsReadOnly(const char* path) {
  uint8_t attributes;
  return DosGetAttributes(path, &attributes) == 0 && (attributes & ATTR_READONLY) &&
         !(attributes & ATTR_DIRECTORY);
}

uint16_t DosOpen(const char* path, uint8_t mode, int16_t* handle) {
  DosRegs r;
  *handle = -1;
  if ((mode & 7) > OPEN_READWRITE) return DOSERR_INVALID_FUNCTION;
  if ((mode & 7) != OPEN_READ && IsReadOnly(path)) return DOSERR_ACCESS_DENIED;
  uint16_t e = PathCall(static_cast<uint16_t>(0x3D00 | (mode & 7)), path, &r);
  if (e == 0) *handle = static_cast<int16_t>(r.ax);
  return e;
}

uint16_t DosCreate(const char* path, uint8_t attributes, int16_t* handle) {
  DosRegs r;
  *handle = -1;
  if ((attributes & kNotSettable) || IsReadOnly(path)) return DOSERR_ACCESS_DENIED;
  // Every new file has its archive bit. A file that is there is truncated
  // and takes the attributes asked for; some DOS implementations (DOSBox)
  // keep its old ones, so a file whose attributes differ is deleted first
  // and made anew.
  attributes = static_cast<uint8_t>(attributes | ATTR_ARCHIVE);
  uint8_t old;
  if (DosGetAttributes(path, &old) == 0 && !(old & kNotSettable) && old != attributes) {
    if (uint16_t e = PathCall(0x4100, path, &r)) return e;
  }
  r = RtRegs(0x3C00);
  r.cx = attributes;
  r.dx = Near(path);
  uint16_t e = RtDos(&r);
  if (e == 0) *handle = static_cast<int16_t>(r.ax);
  return e;
}

uint16_t DosCreateNew(const char* path, uint8_t attributes, int16_t* handle) {
  *handle = -1;
  if (attributes & kNotSettable) return DOSERR_ACCESS_DENIED;
  DosRegs r = RtRegs(0x5B00);
  r.cx = static_cast<uint8_t>(attributes | ATTR_ARCHIVE);
  r.dx = Near(path);
  uint16_t e = RtDos(&r);
  if (e == 0) *handle = static_cast<int16_t>(r.ax);
  return e;
}

uint16_t DosCommit(int16_t handle) {
  DosRegs r = RtRegs(0x6800);
  r.bx = static_cast<uint16_t>(handle);
  return RtDos(&r);
}

uint16_t DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  if (handle == 0) return 0;  // no console input through handles
  DosRegs r = RtRegs(0x3F00);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = count;
  r.dx = Near(buffer);
  uint16_t e = RtDos(&r);
  if (e == 0) *done = r.ax;
  return e;
}

uint16_t DosWrite(int16_t handle, const void* buffer, uint16_t count, uint16_t* done) {
  *done = 0;
  DosRegs r = RtRegs(0x4000);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = count;
  r.dx = Near(buffer);
  uint16_t e = RtDos(&r);
  if (e == 0) *done = r.ax;
  return e;
}

namespace {

uint16_t Seek(int16_t handle, int32_t offset, uint8_t origin, int32_t* position) {
  DosRegs r = RtRegs(static_cast<uint16_t>(0x4200 | origin));
  r.bx = static_cast<uint16_t>(handle);
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset & 0xFFFF);
  uint16_t e = RtDos(&r);
  *position = e == 0 ? static_cast<int32_t>((static_cast<uint32_t>(r.dx) << 16) | r.ax) : 0;
  return e;
}

}  // namespace

uint16_t DosSeek(int16_t handle, int32_t offset, uint8_t origin, int32_t* position) {
  *position = 0;
  if (origin > SEEK_FROM_END) return DOSERR_INVALID_FUNCTION;
  if (origin == SEEK_FROM_START && offset < 0) return DOSERR_INVALID_FUNCTION;
  int32_t before = 0, now;
  if (offset < 0 && Seek(handle, 0, SEEK_FROM_CURRENT, &before) != 0)
    return DOSERR_INVALID_HANDLE;
  uint16_t e = Seek(handle, offset, origin, &now);
  if (e != 0) return e;
  if (now < 0) {
    // DOS lets the pointer go before the start; pc.h refuses the move.
    Seek(handle, before, SEEK_FROM_START, &now);
    return DOSERR_INVALID_FUNCTION;
  }
  *position = now;
  return 0;
}

uint16_t DosClose(int16_t handle) {
  DosRegs r = RtRegs(0x3E00);
  r.bx = static_cast<uint16_t>(handle);
  return RtDos(&r);
}

uint16_t DosDelete(const char* path) {
  if (IsReadOnly(path)) return DOSERR_ACCESS_DENIED;
  DosRegs r;
  return PathCall(0x4100, path, &r);
}

uint16_t DosRename(const char* from, const char* to) {
  if (IsReadOnly(from)) return DOSERR_ACCESS_DENIED;
  DosRegs r = RtRegs(0x5600);
  r.dx = Near(from);
  r.di = Near(to);
  return RtDos(&r);
}

// Whether a search (4Eh) for path can stand for 43h: one name without
// wildcards, not "." or "..", not ending in a separator (a search would
// take that for "*.*").
static bool SearchableName(const char* path) {
  const char* last = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '*' || *p == '?') return false;
    if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
  }
  return last[0] != 0 && last[0] != '.';
}

uint16_t DosGetAttributes(const char* path, uint8_t* attributes) {
  *attributes = 0;
  if (IsRoot(path)) return DOSERR_FILE_NOT_FOUND;
  // The entry is looked up with a search first. A search reads the folder
  // once; DOSBox answers 43h for a name that is not there by reading the
  // folder from its start once for every entry, which in C:\WINDOWS\SYSTEM
  // of a large installation costs millions of reads. A drive that failed
  // is not asked twice (a second critical error); a device (40h) and any
  // other answer go to 43h itself.
  if (SearchableName(path)) {
    DosFindData found;
    uint16_t e =
        FindCall(0x4E00, path,
                 ATTR_HIDDEN | ATTR_SYSTEM | ATTR_DIRECTORY | ATTR_READONLY | ATTR_ARCHIVE, &found);
    if (e == DOSERR_FILE_NOT_FOUND || e == DOSERR_NO_MORE_FILES) return DOSERR_FILE_NOT_FOUND;
    if (e == DOSERR_PATH_NOT_FOUND || e == DOSERR_INVALID_DRIVE || e == DOSERR_NOT_READY ||
        e == DOSERR_FAIL_ON_INT24)
      return e;
    if (e == 0 && !(found.attributes & 0x40)) {
      *attributes = found.attributes;
      return 0;
    }
  }
  DosRegs r;
  uint16_t e = PathCall(0x4300, path, &r);
  if (e == 0) *attributes = static_cast<uint8_t>(r.cx);
  return e;
}

uint16_t DosSetAttributes(const char* path, uint8_t attributes) {
  uint8_t now;
  uint16_t e = DosGetAttributes(path, &now);
  if (e != 0) return e;
  // A directory keeps its bit (DOS sets the other bits only); nothing else
  // may become a directory or a label.
  if (now & ATTR_DIRECTORY) attributes = static_cast<uint8_t>(attributes & ~ATTR_DIRECTORY);
  if (attributes & kNotSettable) return DOSERR_ACCESS_DENIED;
  DosRegs r;
  r = RtRegs(0x4301);
  r.cx = attributes;
  r.dx = Near(path);
  if (uint16_t set = RtDos(&r)) return set;
  // Some DOS implementations (DOSBox) accept 43h 01h and leave the
  // attributes as they were: the file is then made anew with them.
  uint8_t after;
  if (DosGetAttributes(path, &after) != 0 || (after & ATTR_DIRECTORY) ||
      after == attributes)
    return 0;
  return RemakeWithAttributes(path, attributes);
}

uint16_t DosMakeDirectory(const char* path) {
  DosRegs r;
  return PathCall(0x3900, path, &r);
}

uint16_t DosFindFirst(const char* pattern, uint8_t mask, DosFindData* record) {
  return FindCall(0x4E00, pattern, mask, record);
}

uint16_t DosFindNext(DosFindData* record) {
  return FindCall(0x4F00, nullptr, 0, record);
}

uint8_t DosGetCurrentDrive() {
  DosRegs r = RtRegs(0x1900);
  RtInt21(&r);
  return static_cast<uint8_t>(r.ax & 0xFF);
}

uint16_t DosSelectDrive(uint8_t drive) {
  DosRegs r = RtRegs(0x0E00);
  r.dx = drive;
  RtInt21(&r);
  return static_cast<uint16_t>(r.ax & 0xFF);
}

uint16_t DosTruename(const char* path, char* out) {
  out[0] = 0;
  DosRegs r = RtRegs(0x6000);
  r.si = Near(path);
  r.di = Near(out);
  return RtDos(&r);
}

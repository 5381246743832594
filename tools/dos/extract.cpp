// EXTRACT [/Y] [/A] [/D] [/E] [/L dir] cabinet [file ...]: the setup media's
// program for cabinets whose folders are stored uncompressed (mkmachine
// --stored-cabinets writes such cabinets). Same command line and exit codes
// as the host stand-in tools/extract: /L the folder to write into (default
// the root of the current drive, as the virtual PC has it), /Y replace an
// existing file, /D list, /E every member, /A ignored; a file argument names
// a member by its last path component ignoring case, or by a pattern with *
// and ?. A member goes to a temporary file in the folder and is renamed into
// place once complete, so a failure never leaves a partial file. Exit code
// 0 when every named file was taken out, else 1. A compressed folder is
// refused: the real EXTRACT of a real setup CD handles those.
#include <cstdio>
#include <cstring>

#include "standin.h"

namespace {

const uint16_t kPathSize = 128;
const uint16_t kMaxFiles = 16;
const uint16_t kHeaderFlagPrevious = 1, kHeaderFlagNext = 2, kHeaderFlagReserve = 4;

struct Folder {
  uint32_t firstBlock;
  uint16_t blocks;
  uint16_t compression;
};

struct Member {
  uint32_t size;
  uint32_t offset;    // in the folder's uncompressed bytes
  uint16_t folder;
  char name[80];
};

// The open cabinet.
int16_t Cab = -1;
uint8_t BlockReserve = 0;
uint8_t FolderReserve = 0;
// The file table is read one entry at a time, so a cabinet may hold any
// number of members.
uint32_t FilesAt = 0;        // the first entry
uint32_t TableAt = 0;        // the next entry
uint16_t MembersLeft = 0;
uint16_t MemberCount = 0;
uint8_t Buffer[4096];

struct Command {
  const char* dir;
  bool overwrite, list, all;
  const char* cabinet;
  const char* files[kMaxFiles];
  uint16_t fileCount;
} Cmd;

uint32_t Little(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

bool ReadAt(uint32_t offset, void* data, uint16_t count) {
  int32_t position;
  uint16_t done = 0;
  return DosSeek(Cab, int32_t(offset), SEEK_FROM_START, &position) == DOSERR_OK &&
         DosRead(Cab, data, count, &done) == DOSERR_OK && done == count;
}

bool ReadNext(void* data, uint16_t count) {
  uint16_t done = 0;
  return DosRead(Cab, data, count, &done) == DOSERR_OK && done == count;
}

// Reads a NUL-terminated string at the file position (at most size - 1
// characters kept); false at the end of the file.
bool ReadString(char* out, uint16_t size) {
  uint16_t length = 0;
  for (;;) {
    uint8_t c;
    if (!ReadNext(&c, 1)) return false;
    if (c == 0) break;
    if (length + 1 < size) out[length++] = char(c);
  }
  out[length] = '\0';
  return true;
}

// The header and the folder table. Returns an error text, or null.
const char* OpenCabinet(const char* path, Folder* folders, uint16_t maxFolders,
                        uint16_t* folderCount) {
  if (uint16_t e = DosOpen(path, OPEN_READ, &Cab)) {
    Cab = -1;
    return RtErrorText(e);
  }
  uint8_t header[36];
  if (!ReadAt(0, header, sizeof header) || memcmp(header, "MSCF", 4) != 0)
    return "not a cabinet file";
  FilesAt = Little(header + 16, 4);
  uint16_t nFolders = uint16_t(Little(header + 26, 2));
  uint16_t nFiles = uint16_t(Little(header + 28, 2));
  uint16_t flags = uint16_t(Little(header + 30, 2));
  if (flags & kHeaderFlagReserve) {
    uint8_t reserve[4];
    if (!ReadNext(reserve, 4)) return "damaged cabinet";
    uint16_t headerReserve = uint16_t(Little(reserve, 2));
    FolderReserve = reserve[2];
    BlockReserve = reserve[3];
    int32_t position;
    if (DosSeek(Cab, headerReserve, SEEK_FROM_CURRENT, &position) != DOSERR_OK)
      return "damaged cabinet";
  }
  char skip[256];
  int chained = ((flags & kHeaderFlagPrevious) ? 2 : 0) + ((flags & kHeaderFlagNext) ? 2 : 0);
  for (int i = 0; i < chained; ++i)
    if (!ReadString(skip, sizeof skip)) return "damaged cabinet";
  if (nFolders > maxFolders) return "too many folders";
  for (uint16_t i = 0; i < nFolders; ++i) {
    uint8_t entry[8];
    if (!ReadNext(entry, sizeof entry)) return "damaged cabinet";
    folders[i].firstBlock = Little(entry, 4);
    folders[i].blocks = uint16_t(Little(entry + 4, 2));
    folders[i].compression = uint16_t(Little(entry + 6, 2));
    int32_t position;
    if (FolderReserve &&
        DosSeek(Cab, FolderReserve, SEEK_FROM_CURRENT, &position) != DOSERR_OK)
      return "damaged cabinet";
  }
  *folderCount = nFolders;
  MemberCount = nFiles;
  return nullptr;
}

// Back to the first entry of the file table.
void Rewind() {
  TableAt = FilesAt;
  MembersLeft = MemberCount;
}

// The next entry of the file table; false after the last, or with *error
// for a damaged one.
bool NextMember(Member* m, const char** error, uint16_t folderCount) {
  if (MembersLeft == 0) return false;
  uint8_t entry[16];
  int32_t position;
  if (!ReadAt(TableAt, entry, sizeof entry) || !ReadString(m->name, sizeof m->name) ||
      DosSeek(Cab, 0, SEEK_FROM_CURRENT, &position) != DOSERR_OK) {
    *error = "damaged cabinet";
    return false;
  }
  TableAt = uint32_t(position);
  --MembersLeft;
  m->size = Little(entry, 4);
  m->offset = Little(entry + 4, 4);
  m->folder = uint16_t(Little(entry + 8, 2));
  if (m->folder >= folderCount) {
    *error = "a file continued from another cabinet";
    return false;
  }
  return true;
}

// The block checksum: the data's 32-bit little-endian words XORed
// together, the last one to three bytes as a word of their own (first byte
// highest), then the block's two length fields folded in the same way.
uint32_t Checksum(const uint8_t* data, uint16_t count, uint32_t sum) {
  uint16_t i = 0;
  for (; i + 4 <= count; i += 4) sum ^= Little(data + i, 4);
  uint32_t rest = 0;
  for (; i < count; ++i) rest = (rest << 8) | data[i];
  return sum ^ rest;
}

// Where a member's bytes go: a temporary file in the folder, renamed into
// place when complete.
char Target[kPathSize], Temp[kPathSize];
int16_t Out = -1;

bool ValidDosName(const char* name) {
  const char* dot = strchr(name, '.');
  size_t base = dot ? size_t(dot - name) : strlen(name);
  size_t ext = dot ? strlen(dot + 1) : 0;
  if (base == 0 || base > 8 || ext > 3 || (dot && (ext == 0 || strchr(dot + 1, '.'))))
    return false;
  for (const char* p = name; *p; ++p) {
    char c = *p;
    if (c == '.') continue;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              strchr("!#$%&'()-@^_`{}~", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

const char* OpenOutput(const char* dir, const char* name) {
  if (!ValidDosName(name)) return "not a DOS 8.3 name";
  if (!JoinPath(Target, sizeof Target, dir, name) ||
      !JoinPath(Temp, sizeof Temp, dir, "~EXTRACT.$$$"))
    return "the path is too long";
  if (!Cmd.overwrite && RtAccess(Target) == 0) return "the file exists (/Y replaces it)";
  DosDelete(Temp);
  if (uint16_t e = DosCreate(Temp, ATTR_NORMAL, &Out)) return RtErrorText(e);
  return nullptr;
}

const char* FinishOutput(bool keep) {
  DosClose(Out);
  uint16_t e = DOSERR_OK;
  if (keep && RtAccess(Target) == 0)
    e = Cmd.overwrite ? DosDelete(Target) : uint16_t(DOSERR_FILE_EXISTS);
  if (keep && e == DOSERR_OK) e = DosRename(Temp, Target);
  if (!keep || e != DOSERR_OK) DosDelete(Temp);
  return e != DOSERR_OK ? RtErrorText(e) : nullptr;
}

// Copies the member's bytes out of its folder's blocks, checking the
// checksum of every block it reads. Returns an error text, or null.
const char* CopyMember(const Member& m, const Folder& folder) {
  if ((folder.compression & 0x0F) != 0) return "compressed: only stored folders are read here";
  uint32_t at = folder.firstBlock;
  uint32_t position = 0;           // uncompressed offset of the block
  uint32_t end = m.offset + m.size;
  for (uint16_t b = 0; b < folder.blocks && position < end; ++b) {
    uint8_t header[8];
    if (!ReadAt(at, header, sizeof header)) return "damaged cabinet";
    uint32_t stored = Little(header, 4);
    uint16_t packed = uint16_t(Little(header + 4, 2));
    uint16_t unpacked = uint16_t(Little(header + 6, 2));
    if (packed != unpacked) return "damaged cabinet";
    uint32_t data = at + 8 + BlockReserve;
    at = data + packed;
    if (position + unpacked <= m.offset) {
      position += unpacked;
      continue;
    }
    // The whole block is read, for its checksum; the member's part written.
    uint32_t sum = 0;
    int32_t seekTo;
    if (DosSeek(Cab, int32_t(data), SEEK_FROM_START, &seekTo) != DOSERR_OK)
      return "damaged cabinet";
    for (uint16_t done = 0; done < packed;) {
      uint16_t left = uint16_t(packed - done);
      uint16_t part = left > sizeof Buffer ? uint16_t(sizeof Buffer) : left;
      if (!ReadNext(Buffer, part)) return "damaged cabinet";
      // Every part but the last is a multiple of four bytes long.
      sum = Checksum(Buffer, part, sum);
      uint32_t from = position + done, to = from + part;
      uint32_t lo = from > m.offset ? from : m.offset;
      uint32_t hi = to < end ? to : end;
      if (lo < hi) {
        uint16_t written = 0;
        uint16_t count = uint16_t(hi - lo);
        uint16_t e = DosWrite(Out, Buffer + (lo - from), count, &written);
        if (e == DOSERR_OK && written < count) e = DOSERR_DISK_FULL;
        if (e != DOSERR_OK) return RtErrorText(e);
      }
      done = uint16_t(done + part);
    }
    if (stored != 0 && Checksum(header + 4, 4, sum) != stored) return "checksum error";
    position += unpacked;
  }
  if (position < end) return "damaged cabinet";
  return nullptr;
}

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; }

// * and ? matched without recursion: on a mismatch the last * takes one
// character more.
bool GlobMatch(const char* p, const char* s) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    if (*p == '*') {
      star = p++;
      resume = s;
    } else if (*p != 0 && (*p == '?' || Upper(*p) == Upper(*s))) {
      ++p;
      ++s;
    } else if (star != nullptr) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == 0;
}

bool NameMatches(const char* spec, const char* name) {
  if (strcmp(spec, "*.*") == 0 || strcmp(spec, "*") == 0) return true;
  return GlobMatch(spec, LastComponent(name)) || GlobMatch(spec, name);
}

const char kUsage[] = "usage: EXTRACT [/Y] [/D] [/E] [/L dir] cabinet [file ...]\n";

bool ParseCommand(int16_t argc, char** argv) {
  memset(&Cmd, 0, sizeof Cmd);
  for (int16_t i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '/' && a[1] != 0 && a[2] == 0) {
      switch (Upper(a[1])) {
        case 'Y': Cmd.overwrite = true; continue;
        case 'A': continue;
        case 'D': Cmd.list = true; continue;
        case 'E': Cmd.all = true; continue;
        case 'L':
          if (i + 1 >= argc) {
            Say("/L needs a folder\n", kUsage);
            return false;
          }
          Cmd.dir = argv[++i];
          continue;
        default:
          Say("unknown switch ", a, "\n", kUsage);
          return false;
      }
    }
    if (Cmd.cabinet == nullptr) {
      Cmd.cabinet = a;
    } else if (Cmd.fileCount < kMaxFiles) {
      Cmd.files[Cmd.fileCount++] = a;
    } else {
      Say("too many files named\n");
      return false;
    }
  }
  if (Cmd.cabinet == nullptr) {
    Say("no cabinet named\n", kUsage);
    return false;
  }
  if (Cmd.fileCount == 0 && !Cmd.all && !Cmd.list) {
    Say("no file named (use /E for every member)\n", kUsage);
    return false;
  }
  return true;
}

Folder Folders[16];
uint16_t FolderCount = 0;
bool Taken[kMaxFiles];   // a plain name takes the first member that has it

// Whether the member is one the command names (marking the plain names it
// takes).
bool Chosen(const Member& m) {
  if (Cmd.fileCount == 0) return true;
  bool chosen = false;
  for (uint16_t f = 0; f < Cmd.fileCount; ++f) {
    const char* spec = Cmd.files[f];
    bool pattern = strchr(spec, '*') != nullptr || strchr(spec, '?') != nullptr;
    if ((pattern || !Taken[f]) && NameMatches(spec, m.name)) {
      if (!pattern) Taken[f] = true;
      chosen = true;
    }
  }
  return chosen;
}

int16_t CannotRead(const char* error) {
  Say("Cannot read cabinet ", Cmd.cabinet, ": ", error);
  Say("\n");
  return 1;
}

int16_t Run() {
  if (const char* error = OpenCabinet(Cmd.cabinet, Folders, 16, &FolderCount))
    return CannotRead(error);
  Member m;
  const char* error = nullptr;
  char number[12];
  Rewind();
  if (Cmd.list) {
    while (NextMember(&m, &error, FolderCount)) {
      snprintf(number, sizeof number, "%ld", static_cast<long>(m.size));
      Say(m.name, " ", number, "\n");
    }
    return error ? CannotRead(error) : 0;
  }
  char dir[kPathSize];
  if (Cmd.dir == nullptr) {
    snprintf(dir, sizeof dir, "%c:\\", 'A' + DosGetCurrentDrive());
  } else if (!Canonical(Cmd.dir, dir) || !IsDirectory(dir)) {
    Say(Cmd.dir, ": ", RtErrorText(DOSERR_PATH_NOT_FOUND), "\n");
    return 1;
  }
  // First the names that no member has, then the members, in two reads of
  // the file table.
  bool failed = false;
  memset(Taken, 0, sizeof Taken);
  bool found[kMaxFiles] = {};
  while (NextMember(&m, &error, FolderCount))
    for (uint16_t f = 0; f < Cmd.fileCount; ++f)
      found[f] = found[f] || NameMatches(Cmd.files[f], m.name);
  if (error) return CannotRead(error);
  for (uint16_t f = 0; f < Cmd.fileCount; ++f) {
    if (found[f]) continue;
    Say(Cmd.files[f], ": not in ", Cmd.cabinet, "\n");
    failed = true;
  }
  Rewind();
  while (NextMember(&m, &error, FolderCount)) {
    if (!Chosen(m)) continue;
    const char* name = LastComponent(m.name);
    if (const char* why = OpenOutput(dir, name)) {
      Say("Cannot write ", name, ": ", why);
      Say("\n");
      failed = true;
      continue;
    }
    const char* why = CopyMember(m, Folders[m.folder]);
    const char* finishError = FinishOutput(why == nullptr);
    if (why != nullptr || finishError != nullptr) {
      Say("Cannot extract ", m.name, ": ", why ? why : finishError);
      Say("\n");
      failed = true;
    }
  }
  if (error) return CannotRead(error);
  return failed ? 1 : 0;
}

}  // namespace

int16_t ExtractMain(int16_t argc, char** argv) {
  if (!ParseCommand(argc, argv)) return 1;
  int16_t status = Run();
  if (Cab >= 0) DosClose(Cab);
  Cab = -1;
  return status;
}

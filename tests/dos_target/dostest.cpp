// DOSTEST.EXE: the run time and the DOS layer on real DOS (DOSBox). Each
// check appends "ok NAME" or "FAIL NAME: detail" to the results file named
// on the command line, opened and closed for every line so that a run that
// stops early still shows how far it came. dosbox_test.py prepares the
// drive, runs it and reads the results and the files it wrote.
//
// The last check waits for keys from RESCUE_KEYS until the script is used
// up, which ends the program with exit code 3.
#include <cstdio>
#include <cstring>

#include "platform/pc.h"
#include "rt/dos_int.h"
#include "rt/runtime.h"

namespace {

const char* ResultsPath = "C:\\RESULTS.TXT";

void Append(const char* text) {
  RtStream* s = RtOpenStream(ResultsPath, "a");
  if (s == nullptr) return;
  RtWriteText(text, s);
  RtCloseStream(s);
}

void Check(bool ok, const char* name, const char* detail = "") {
  char line[200];
  snprintf(line, sizeof line, ok ? "ok %s\n" : "FAIL %s: %s\n", name, detail);
  Append(line);
}

void CheckNumber(long got, long expected, const char* name) {
  char detail[60];
  snprintf(detail, sizeof detail, "got %ld, expected %ld", got, expected);
  Check(got == expected, name, detail);
}

bool WriteFile(const char* path, const char* text) {
  RtStream* s = RtOpenStream(path, "wb");
  if (s == nullptr) return false;
  int16_t e = RtWriteText(text, s);
  return RtCloseStream(s) == 0 && e == 0;
}

// The names a search returns, joined by blanks.
void Listing(const char* pattern, uint8_t mask, char* out, size_t size) {
  out[0] = 0;
  DosFindData record;
  for (uint16_t e = DosFindFirst(pattern, mask, &record); e == 0; e = DosFindNext(&record)) {
    size_t used = strlen(out);
    snprintf(out + used, size - used, "%s%s", used ? " " : "", record.name);
  }
}

bool HasWord(const char* list, const char* word) {
  size_t n = strlen(word);
  for (const char* p = list; (p = strstr(p, word)) != nullptr; p += n)
    if ((p == list || p[-1] == ' ') && (p[n] == 0 || p[n] == ' ')) return true;
  return false;
}

// The paths of the search checks, on drive Base.
char Base[4] = "C:";
const char* At(const char* rest) {
  static char paths[4][80];
  static int next;
  char* p = paths[next++ & 3];
  snprintf(p, 80, "%s%s", Base, rest);
  return p;
}

void FindAndAttributes() {
  DosMakeDirectory(At("\\T"));
  DosMakeDirectory(At("\\T\\FIND"));
  DosMakeDirectory(At("\\T\\FIND\\SUB"));
  Check(WriteFile(At("\\T\\FIND\\A.TXT"), "alpha") && WriteFile(At("\\T\\FIND\\B.TXT"), "bravo!") &&
            WriteFile(At("\\T\\FIND\\C.DAT"), ""),
        "files made");
  char all[300], txt[300], files[300];
  Listing(At("\\T\\FIND\\*.*"), ATTR_DIRECTORY, all, sizeof all);
  Listing(At("\\T\\FIND\\*.TXT"), 0, txt, sizeof txt);
  Listing(At("\\T\\FIND\\*.*"), 0, files, sizeof files);
  Check(HasWord(all, "A.TXT") && HasWord(all, "B.TXT") && HasWord(all, "C.DAT") &&
            HasWord(all, "SUB") && HasWord(all, "..") && HasWord(all, "."),
        "find all with directories", all);
  Check(strcmp(txt, "A.TXT B.TXT") == 0 || strcmp(txt, "B.TXT A.TXT") == 0, "find pattern", txt);
  Check(!HasWord(files, "SUB") && HasWord(files, "C.DAT"), "find leaves directories out", files);

  DosFindData outer, inner;
  uint16_t e = DosFindFirst(At("\\T\\FIND\\*.TXT"), 0, &outer);
  uint16_t f = DosFindFirst(At("\\T\\FIND\\*.DAT"), 0, &inner);
  char first[13];
  strcpy(first, outer.name);
  uint16_t g = DosFindNext(&outer);
  Check(e == 0 && f == 0 && g == 0 && strcmp(inner.name, "C.DAT") == 0 &&
            strcmp(first, outer.name) != 0,
        "nested searches keep their own state", outer.name);
  CheckNumber(DosFindNext(&outer), DOSERR_NO_MORE_FILES, "search ends with 18");
  CheckNumber(DosFindFirst(At("\\T\\FIND\\*.XYZ"), 0, &outer) != 0, 1, "nothing matches");
  CheckNumber(DosFindFirst(At("\\T\\NODIR\\*.*"), 0, &outer), DOSERR_PATH_NOT_FOUND,
              "search in a missing directory");

  DosFindData b;
  DosFindFirst(At("\\T\\FIND\\B.TXT"), 0, &b);
  CheckNumber(static_cast<long>(b.size), 6, "find gives the size");
  RtStatInfo info;
  CheckNumber(RtStat(At("\\T\\FIND\\A.TXT"), &info), 0, "stat of a file");
  CheckNumber(info.size, 5, "stat size");
  CheckNumber(RtStat(At("\\T\\FIND\\SUB"), &info) == 0 && (info.attributes & ATTR_DIRECTORY), 1,
              "stat of a directory");
  CheckNumber(RtAccess(At("\\T\\FIND\\NONE.TXT")), -1, "access of a missing file");
  CheckNumber(RtAccess(At("\\")), 0, "access of a root");

  uint8_t attributes = 0;
  CheckNumber(DosSetAttributes(At("\\T\\FIND\\A.TXT"), ATTR_DIRECTORY), DOSERR_ACCESS_DENIED,
              "a file cannot become a directory");
  CheckNumber(DosGetAttributes(At("\\T\\FIND\\SUB"), &attributes), 0, "directory attributes");
  CheckNumber(attributes & ATTR_DIRECTORY, ATTR_DIRECTORY, "directory bit");
  CheckNumber(DosGetAttributes(At("\\"), &attributes), DOSERR_FILE_NOT_FOUND, "root has none");
  CheckNumber(DosGetAttributes(At("\\T\\FIND\\NONE.TXT"), &attributes), DOSERR_FILE_NOT_FOUND,
              "missing file");
  CheckNumber(DosGetAttributes(At("\\T\\NODIR\\NONE.TXT"), &attributes), DOSERR_PATH_NOT_FOUND,
              "file in a missing directory");
  CheckNumber(DosRename(At("\\T\\FIND\\C.DAT"), At("\\T\\FIND\\A.TXT")), DOSERR_ACCESS_DENIED,
              "rename onto an existing name");
  CheckNumber(DosDelete(At("\\T\\FIND\\C.DAT")), 0, "delete");
}

// A: is a FAT image where the host set the attributes (DOSBox 0.74 keeps
// them there, though its 43h 01h changes nothing on an image): they read
// back, the search masks and the read-only refusal follow them.
void ImageAttributes() {
  struct Case {
    const char* path;
    uint8_t bit;
  } cases[] = {{"A:\\T\\RO.TXT", ATTR_READONLY}, {"A:\\T\\HID.TXT", ATTR_HIDDEN},
               {"A:\\T\\SYS.TXT", ATTR_SYSTEM}, {"A:\\T\\PLAIN.TXT", 0}};
  bool all = true;
  for (const Case& c : cases) {
    uint8_t attributes = 0xFF;
    uint16_t e = DosGetAttributes(c.path, &attributes);
    all = all && e == 0 &&
          (attributes & (ATTR_READONLY | ATTR_HIDDEN | ATTR_SYSTEM)) == c.bit;
    if (!all) {
      CheckNumber(attributes, c.bit, c.path);
      break;
    }
  }
  Check(all, "attributes set by the host read back");
  char list[200];
  Listing("A:\\T\\*.*", 0, list, sizeof list);
  Check(strcmp(list, "RO.TXT PLAIN.TXT") == 0 || strcmp(list, "PLAIN.TXT RO.TXT") == 0,
        "hidden and system files only when the mask asks", list);
  Listing("A:\\T\\*.*", ATTR_HIDDEN | ATTR_SYSTEM, list, sizeof list);
  Check(HasWord(list, "HID.TXT") && HasWord(list, "SYS.TXT") && HasWord(list, "RO.TXT"),
        "hidden and system with their bits in the mask", list);
  int16_t handle;
  CheckNumber(DosOpen("A:\\T\\RO.TXT", OPEN_WRITE, &handle), DOSERR_ACCESS_DENIED,
              "a read-only file refuses writing");
  CheckNumber(DosOpen("A:\\T\\RO.TXT", OPEN_READ, &handle), 0, "and opens for reading");
  DosClose(handle);
  CheckNumber(DosCreate("A:\\T\\RO.TXT", ATTR_NORMAL, &handle), DOSERR_ACCESS_DENIED,
              "nor is truncated");
  CheckNumber(DosDelete("A:\\T\\RO.TXT"), DOSERR_ACCESS_DENIED, "nor deleted");
  CheckNumber(DosSetAttributes("A:\\T\\PLAIN.TXT", ATTR_LABEL), DOSERR_ACCESS_DENIED,
              "no file becomes a label");
}

// Text mode: "w" writes CR LF, "r" reads it as LF and stops at Ctrl-Z; the
// host wrote TEXTIN.TXT and reads TEXTOUT.TXT back.
void TextStreams() {
  RtStream* out = RtOpenStream("C:\\TEXTOUT.TXT", "w");
  Check(out != nullptr, "open text for writing");
  if (out == nullptr) return;
  RtWriteText("one\ntwo\r\n", out);
  const char binary[] = {'x', 0x1A, 'y', '\n'};
  RtWriteBytes(binary, sizeof binary, out);
  CheckNumber(RtCloseStream(out), 0, "close text");

  RtStream* in = RtOpenStream("C:\\TEXTIN.TXT", "r");
  Check(in != nullptr, "open text for reading");
  if (in == nullptr) return;
  char line[40], all[120] = "";
  while (RtReadLine(line, sizeof line, in) != nullptr) {
    size_t used = strlen(all);
    snprintf(all + used, sizeof all - used, "[%s]", line);
  }
  RtCloseStream(in);
  Check(strcmp(all, "[first\n][cr\ralone\n][last]") == 0, "text read: CR LF as LF, Ctrl-Z ends", all);

  RtStream* raw = RtOpenStream("C:\\TEXTIN.TXT", "rb");
  uint8_t bytes[64];
  uint16_t n = raw != nullptr ? RtReadBytes(bytes, sizeof bytes, raw) : 0;
  if (raw != nullptr) RtCloseStream(raw);
  CheckNumber(n, 29, "binary read takes every byte");
}

void Exec() {
  CheckNumber(RtSystem(nullptr) != 0, 1, "system(NULL)");
  RtSystem("echo made > C:\\T\\ECHO.TXT");
  CheckNumber(RtAccess("C:\\T\\ECHO.TXT"), 0, "a command that exists runs");
  CheckNumber(RtSystem("C:\\T\\OK.COM"), 0, "a program that exists ends with 0");
  int16_t status = RtSystem("C:\\T\\NOSUCH.EXE");
  Check(status >= 0, "a missing program is the interpreter's error, not system's");
  char big[200];
  memset(big, 'x', sizeof big - 1);
  big[sizeof big - 1] = 0;
  CheckNumber(RtSystem(big), -1, "a command longer than DOS's tail");
  // A reading stream open across a command reads on where it was. (What a
  // writing stream holds is flushed and committed before the command; DOSBox
  // 0.74 keeps a committed file's new bytes from other openers until the
  // close, so that half is not checked here.)
  RtStream* in = RtOpenStream("C:\\TEXTIN.TXT", "r");
  RtStream* out = RtOpenStream("C:\\T\\W.TXT", "w");
  char line[40] = "";
  RtWriteText("written before\n", out);
  RtReadLine(line, sizeof line, in);
  RtSystem("echo > NUL");
  RtReadLine(line, sizeof line, in);
  Check(strcmp(line, "cr\ralone\n") == 0, "a reading stream goes on after a command", line);
  RtCloseStream(in);
  CheckNumber(RtCloseStream(out), 0, "a writing stream closes after a command");
  RtStatInfo written;
  Check(RtStat("C:\\T\\W.TXT", &written) == 0 && written.size == 16,
        "and holds what was written once");
  // The interpreter itself missing: system() cannot start it.
  char comspec[80];
  RtGetEnv("COMSPEC", comspec, sizeof comspec);
  Check(comspec[0] != 0, "COMSPEC is set", comspec);
}

void Memory() {
  void* a = FarAlloc(1000);
  void* b = FarAlloc(2000);
  void* c = FarAlloc(3000);
  Check(a != nullptr && b != nullptr && c != nullptr && a != b && b != c, "heap hands out blocks");
  FarFree(b);
  FarFree(a);
  void* d = FarAlloc(2900);
  Check(d == a, "freed neighbours merge and are used again");
  Check(FarAlloc(60000) == nullptr, "too large a block fails");
  Check(FarAlloc(0) == nullptr, "0 bytes fail");
  FarFree(d);
  FarFree(c);
  CheckNumber(RtHeapInUse(), 0, "all blocks back");
  uint16_t largest = 0;
  uint16_t segment = RtDosAllocate(64, &largest);
  Check(segment != 0, "DOS memory block");
  const char text[] = "far";
  char back[4] = "";
  FarWrite(segment, 100, text, 4);
  FarRead(segment, 100, back, 4);
  Check(strcmp(back, "far") == 0, "far memory holds its bytes");
  CheckNumber(RtDosFree(segment), 0, "DOS memory freed");
  Check(RtDosAllocate(0xFFFF, &largest) == 0 && largest > 0, "DOS says how much there is");
}

uint8_t TestHandler(uint8_t, uint16_t) { return 3; }

void Machine() {
  CheckNumber(MuxWindowsCheck() & 0x7F, 0, "no Windows");
  CheckNumber(MuxXmsCheck(), 0x80, "XMS present");
  uint16_t first = 0;
  CheckNumber(MuxCdromCount(&first), 1, "one CD-ROM drive");
  CheckNumber(first, 4, "the CD-ROM is E:");
  Check(MuxCdromDriveCheck(4) != 0 && MuxCdromDriveCheck(2) == 0, "CD-ROM drive check");
  char canonical[128];
  CheckNumber(DosTruename("c:\\t\\find\\..\\find\\a.txt", canonical), 0, "truename");
  Check(strcmp(canonical, "C:\\T\\FIND\\A.TXT") == 0, "truename folds and upper-cases", canonical);
  Check(DosSelectDrive(2) >= 5, "select-disk gives the drive count");
  CheckNumber(DosGetCurrentDrive(), 2, "current drive C:");

  Check(DosGetCriticalVector() == DosDefaultCriticalHandler, "fresh vector is DOS's");
  DosSetCriticalVector(TestHandler);
  Check(DosGetCriticalVector() == TestHandler, "installed handler reads back");
  DosSetCriticalVector(nullptr);
  Check(DosGetCriticalVector() == DosDefaultCriticalHandler, "null puts DOS's back");

  uint8_t mode = BiosGetVideoMode();
  uint16_t screen = mode == 7 ? 0xB000 : 0xB800, other = mode == 7 ? 0xB800 : 0xB000;
  const uint8_t cells[4] = {'O', 0x1E, 'K', 0x2F};
  CheckNumber(VideoWriteCells(screen, 1998, cells, 3), 2, "cells stop at the screen's end");
  uint8_t back[4] = {0, 0, 0, 0};
  CheckNumber(VideoReadCells(screen, 1998, back, 2), 2, "cells read back");
  Check(memcmp(back, cells, 4) == 0, "cells hold character and attribute");
  CheckNumber(VideoWriteCells(other, 0, cells, 1), 0, "the other adapter's segment");
  BiosSetCursor(3, 7);
}

void Keys() {
  CheckNumber(BiosReadKey(), 0x1E61, "script key a");
  CheckNumber(DosReadKeyNoEcho(), 'b', "script key b through DOS 08h");
  CheckNumber(DosReadKeyNoEcho(), 0, "extended key first gives 0");
  CheckNumber(DosReadKeyNoEcho(), 0x48, "then its scan code");
  uint16_t key = 0;
  int16_t looks = 0;
  while (BiosPeekKey(&key) == 0 && looks < 10) ++looks;
  CheckNumber(looks, 2, "~2 lets two looks find nothing");
  CheckNumber(key, 0x011B, "the typed-ahead key");
  CheckNumber(BiosReadKey(), 0x011B, "read it");
  Append("waiting\n");
  BiosReadKey();  // the script is used up: exit code 3
  Append("FAIL not ended\n");
}

}  // namespace

// DOSTEST RESTART: INT 18h, and what follows when it returns.
// DOSTEST NOSHELL: system() when COMSPEC names no file.
// DOSTEST [A:]: with a drive, only the directory search and attribute checks
// on it; without, everything on C:.
int main(int argc, char** argv) {
  if (argc > 1) ResultsPath = "C:\\RESULTA.TXT";
  char line[160];
  snprintf(line, sizeof line, "start %s %d\n", argv[0], argc);
  Append(line);
  if (argc > 1 && strcmp(argv[1], "RESTART") == 0) {
    BiosRestart();
    Append("returned from INT 18h\n");
    return 5;
  }
  if (argc > 1 && strcmp(argv[1], "NOSHELL") == 0) {
    // Run with COMSPEC naming a file that does not exist.
    CheckNumber(RtSystem("echo never"), -1, "system() without its interpreter");
    CheckNumber(RtErrno(), DOSERR_FILE_NOT_FOUND, "and says why");
    return 0;
  }
  if (argc > 1) {
    snprintf(Base, sizeof Base, "%s", argv[1]);
    ImageAttributes();
    return 0;
  }
  FindAndAttributes();
  TextStreams();
  Exec();
  Memory();
  Machine();
  Keys();
  return 0;
}

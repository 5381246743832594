// The PC that `rescue` runs on: every DOS, BIOS, multiplex and run-time
// service the program calls, and nothing else. The system's code reaches the
// machine only through this header; rescue/platform/host/ implements it as a
// virtual PC over host folders (see README and MACHINE.INI), and
// rescue/platform/dos/ with the real services (INT 21h, 10h, 16h, 2Fh) and
// a small run time of its own, for the DOS build.
//
// Conventions of this table:
// - Paths are DOS paths: an optional drive letter and colon (else the current
//   drive), backslashes, names compared ignoring case. At most 259 characters.
// - The Dos* calls mirror INT 21h: they return 0 on success or the DOS error
//   code (DOSERR_*) in place of the carry flag and AX.
// - The Rt* calls mirror the C run time of a DOS compiler and report failure
//   as that run time does (-1 or a null pointer); RtErrno() then holds the DOS
//   error code of the failure.
// - A drive that is not ready raises a critical error (INT 24h) on every
//   access; see DosSetCriticalVector.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- limits
// The sizes of DOS that the program's buffers are made from.

enum : uint16_t {
  // A path of at most 259 characters and its NUL.
  DOS_PATH_SIZE = 260,
  // What DosTruename writes at the most, its NUL included.
  DOS_TRUENAME_SIZE = 128,
  // How many directory levels below the root a walk of a drive enters. A
  // DOS directory path holds at most 64 characters and every level takes at
  // least two ("\A"), so no DOS disk nests deeper; a host folder that loops
  // back into itself stops there too.
  DOS_MAX_TREE_DEPTH = 32,
  // Drive letters A: to Z:; A: is 0.
  DOS_DRIVE_COUNT = 26,
  // The first hard-disk drive, C:.
  DOS_FIRST_HARD_DISK = 2,
};

// ---------------------------------------------------------------- errors

enum : uint16_t {
  DOSERR_OK = 0,
  DOSERR_INVALID_FUNCTION = 1,
  DOSERR_FILE_NOT_FOUND = 2,
  DOSERR_PATH_NOT_FOUND = 3,
  DOSERR_TOO_MANY_OPEN_FILES = 4,
  DOSERR_ACCESS_DENIED = 5,
  DOSERR_INVALID_HANDLE = 6,
  DOSERR_OUT_OF_MEMORY = 8,
  DOSERR_INVALID_DRIVE = 15,
  DOSERR_CURRENT_DIRECTORY = 16,
  DOSERR_NOT_SAME_DEVICE = 17,
  DOSERR_NO_MORE_FILES = 18,
  DOSERR_WRITE_PROTECT = 19,
  DOSERR_NOT_READY = 21,
  DOSERR_DISK_FULL = 39,     // reported by the run time for a short write
  DOSERR_FILE_EXISTS = 80,
  DOSERR_FAIL_ON_INT24 = 83,
};

// ------------------------------------------------------------ attributes

enum : uint8_t {
  ATTR_NORMAL = 0x00,
  ATTR_READONLY = 0x01,
  ATTR_HIDDEN = 0x02,
  ATTR_SYSTEM = 0x04,
  ATTR_LABEL = 0x08,
  ATTR_DIRECTORY = 0x10,
  ATTR_ARCHIVE = 0x20,
};

// ------------------------------------------------------------ file handles
// INT 21h 3Ch-42h. Handles are small non-negative numbers; 0-2 are standard
// input, output and error (reading 0 gives 0 bytes: there is no console
// input through handles). A program has 20 handles, the first 5 taken by DOS,
// so 15 files may be open at once (error 4 beyond). "NUL" as the last name
// of a path, in any folder and with any extension, is the NUL device.

enum : uint8_t { OPEN_READ = 0, OPEN_WRITE = 1, OPEN_READWRITE = 2 };
enum : uint8_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// 3Dh: opens an existing file. The low three bits of mode are the access
// (higher sharing bits are ignored). Fails with 1 (bad access), 2 (missing
// file), 3 (missing directory or a name DOS does not allow), 5 (a directory,
// or write access to a read-only file or on a read-only or CD-ROM drive), 15
// (no such drive), 83 (critical error failed).
uint16_t DosOpen(const char* path, uint8_t mode, int16_t* handle);

// 3Ch: creates the file with the given attributes (plus the archive bit, as
// DOS marks every new file), or truncates an existing one to 0 bytes and
// gives it those attributes. The handle may read and write, even when the
// new file is read-only. Fails with 5 when the existing file is read-only or
// a directory, the attributes hold 10h or 08h, or the drive refuses writes;
// 3 when the directory is missing. Long names are cut to 8.3 as DOS does.
uint16_t DosCreate(const char* path, uint8_t attributes, int16_t* handle);

// 5Bh: creates a new file with the given attributes (plus the archive bit),
// as 3Ch does, but never touches a file that is already there: it fails
// with 80 when the name exists, 5 and 3 as 3Ch.
uint16_t DosCreateNew(const char* path, uint8_t attributes, int16_t* handle);

// 68h: commits the file: everything written through the handle, and its
// directory entry, is on the disk when the call returns.
uint16_t DosCommit(int16_t handle);

// 3Fh: reads up to count bytes; *done is 0 at the end of the file.
uint16_t DosRead(int16_t handle, void* buffer, uint16_t count, uint16_t* done);

// 40h: writes count bytes. On a full disk (free= in MACHINE.INI) the write
// is short: the call succeeds with *done < count, as DOS does. A count of 0
// truncates the file at the current position. Handles 1 and 2 write to the
// program's standard output and error. Closing a file that was written sets
// its archive bit.
uint16_t DosWrite(int16_t handle, const void* buffer, uint16_t count,
                  uint16_t* done);

// 42h: moves the file pointer; *position receives the new offset. A
// position before the start fails with 1.
uint16_t DosSeek(int16_t handle, int32_t offset, uint8_t origin,
                 int32_t* position);

// 3Eh.
uint16_t DosClose(int16_t handle);

// 41h: deletes a file. Fails with 5 for a read-only file or a directory.
uint16_t DosDelete(const char* path);

// 56h: renames or moves a file (or a directory) within one drive. Fails
// with 2 when it is missing, 5 when the new name exists or the file is
// read-only, 17 across drives.
uint16_t DosRename(const char* from, const char* to);

// 43h: get and set the attribute byte. Setting may not add ATTR_DIRECTORY or
// ATTR_LABEL (5); a directory keeps ATTR_DIRECTORY. Setting is allowed on a
// read-only file (that is how the bit is cleared), not on a drive that
// refuses writes. The root directory has no attributes (2).
uint16_t DosGetAttributes(const char* path, uint8_t* attributes);
uint16_t DosSetAttributes(const char* path, uint8_t attributes);

// 39h: makes a directory. Fails with 5 when the name exists.
uint16_t DosMakeDirectory(const char* path);

// ------------------------------------------------------- directory search
// 4Eh / 4Fh with the DTA. The search state lives in the record itself, so
// searches may be nested freely (a recursive walk keeps one record per
// level) and a search that is left unfinished costs nothing.
//
// The mask works as in DOS: normal files always match; hidden, system and
// directory entries only when their bits are in the mask; ATTR_LABEL in the
// mask also returns the volume label (in the root, first). "." and ".." come
// first in a directory other than the root, then the entries by upper-case
// name. The pattern's last component may hold * and ?, matched DOS-style on
// the 8.3 name.

struct DosFindData {
  uint8_t reserved[48];  // search state: not to be touched by the caller
  uint8_t attributes;
  uint16_t time;         // DOS packed time
  uint16_t date;         // DOS packed date
  uint32_t size;
  char name[13];         // 8.3 name, upper case, NUL-terminated
};

// Fails with 18 (or 2) when nothing matches, 3 for a missing directory, 15
// for a missing drive, 83 for a critical error that was failed.
uint16_t DosFindFirst(const char* pattern, uint8_t mask, DosFindData* record);
// Fails with 18 when the search is over.
uint16_t DosFindNext(DosFindData* record);

// ------------------------------------------------------------------ drives

// 19h: the current drive, 0 = A:.
uint8_t DosGetCurrentDrive();
// 0Eh: makes drive (0 = A:) current when it exists; returns the number of
// drive letters (LASTDRIVE) in either case. The caller checks success with
// DosGetCurrentDrive. Selecting touches no disk: a drive that is not ready
// can be selected. A drive beyond LASTDRIVE does not exist.
uint16_t DosSelectDrive(uint8_t drive);

// 60h: the canonical form of path in upper case ("C:\WINDOWS\WIN.INI"), with
// "." and ".." folded, names cut to 8.3 and wildcards spelled out
// ("D:\*.*" -> "D:\????????.???"); for a network drive \\SERVER\SHARE\...,
// for a substituted drive the path on the drive it stands for. It does not
// look at the disk: the file need not exist, and a drive that is not ready
// raises no critical error. out holds DOS_TRUENAME_SIZE bytes. Fails with 3 or 15.
uint16_t DosTruename(const char* path, char* out);

// ------------------------------------------------------- critical errors
// INT 24h through DOS 35h / 25h. A handler receives the drive (0 = A:) and
// the critical-error code as INT 24h has it in DI (2: drive not ready) and
// answers as the DOS handler's AL does: 0 ignore, 1 retry, 2 abort, 3 fail.
// Fail ends the call with error 83; ignore is taken as fail (the drive has
// nothing to give); retry calls the handler again (the virtual PC gives up
// with 83 after 1000 retries); abort ends the program with exit code 0.
// The vector of a fresh program is DOS's own handler (returned as the value
// DosDefaultCriticalHandler): in the virtual PC it fails the call and writes
// a critical-error line to the trace, where DOS would have asked "Abort,
// Retry, Fail?"; on DOS, called directly, it answers fail. Setting a null
// handler puts DOS's own back.

typedef uint8_t (*CriticalErrorHandler)(uint8_t drive, uint16_t error);

CriticalErrorHandler DosGetCriticalVector();
void DosSetCriticalVector(CriticalErrorHandler handler);
uint8_t DosDefaultCriticalHandler(uint8_t drive, uint16_t error);

// --------------------------------------------------------------- keyboard

// 08h: waits for a key and returns its character without echo. An extended
// key (character 0: arrows, F1-F10 ...) returns 0 first and its scan code on
// the next call.
uint8_t DosReadKeyNoEcho();

// INT 16h 10h: waits for a key; AH (high byte) scan code, AL character.
uint16_t BiosReadKey();
// INT 16h 11h: 1 and the key (left in the queue) when one is waiting, else 0
// (and *key 0).
int16_t BiosPeekKey(uint16_t* key);

// ------------------------------------------------------------------- video

// INT 10h 0Fh: the current video mode (AL); 7 is the monochrome adapter.
uint8_t BiosGetVideoMode();
// INT 10h 02h on page 0. Rows and columns beyond the screen hide the cursor.
void BiosSetCursor(uint8_t row, uint8_t column);
// The text screen memory at segment:0 (B800h colour, B000h monochrome):
// 80 x 25 cells of character and attribute, cell n at offset 2n. The program
// holds no pointer to it (a near pointer of a small-model program cannot
// reach the adapter's segment): it copies runs of cells in and out.
// VideoReadCells copies count cells from cell `first` on into cells (two
// bytes each, character then attribute); VideoWriteCells copies them onto
// the screen. Both return the number of cells moved: 0 for a segment that
// holds no text screen in the current mode, and never a cell past the 2000th.
uint16_t VideoReadCells(uint16_t segment, uint16_t first, uint8_t* cells,
                        uint16_t count);
uint16_t VideoWriteCells(uint16_t segment, uint16_t first,
                         const uint8_t* cells, uint16_t count);

// ------------------------------------------------------ multiplex, restart

// INT 2Fh AX=1600h: the AL it returns (0 or 80h: Windows is not running in
// enhanced mode; 1-7Fh: it is).
uint8_t MuxWindowsCheck();
// INT 2Fh AX=4300h: AL (80h when an XMS driver is installed).
uint8_t MuxXmsCheck();
// INT 2Fh AX=1500h, BX=0: BX on return (number of CD-ROM drive letters, 0
// when no CD-ROM extensions are loaded); *firstDrive gets CX.
uint16_t MuxCdromCount(uint16_t* firstDrive);
// INT 2Fh AX=150Bh, CX=drive (0 = A:): AX on return, nonzero for a CD-ROM
// drive.
uint16_t MuxCdromDriveCheck(uint16_t drive);

// INT 18h. On the virtual PC the run ends here (status 0); a real BIOS may
// return, so callers go on after it as if it had.
void BiosRestart();

// 4Ch: ends the program with the exit code. Does not return.
[[noreturn]] void DosExit(uint8_t code);

// ------------------------------------------------------------- run time

// The last DOS error of a failed Rt* call (the run time's errno, kept as the
// DOS error code).
uint16_t RtErrno();
// The run time's message for an error, as perror prints it. The run time
// maps DOS errors to C errno values as the DOS C compilers do, so 2, 3, 15
// and 18 all give "No such file or directory"; 5, 19, 21 and 83 give
// "Permission denied"; 4 "Too many open files", 6 "Bad file number", 8 "Not
// enough memory", 17 "Cross-device link", 39 "No space left on device", 80
// "File exists".
const char* RtErrorText(uint16_t error);

// access(path, 0): 0 when the file or directory exists, else -1.
int16_t RtAccess(const char* path);

struct RtStatInfo {
  int32_t size;
  uint8_t attributes;
};
// stat(): 0 and the size and attributes for an existing file or directory,
// else -1.
int16_t RtStat(const char* path, RtStatInfo* info);

// Streams. Modes: "r", "w" (text: LF is written as CR LF, CR LF reads as LF,
// a lone CR stays and Ctrl-Z ends the input), "rb", "wb" (binary,
// untranslated), and "a", "ab" to append (the file is made when missing).
// "w" creates or truncates. A stream reads or writes, never both. Null on
// failure (RtErrno says why). Streams use DOS handles: the layer's rules
// (read-only files, full disks, critical errors) hold for them.
struct RtStream;
RtStream* RtOpenStream(const char* path, const char* mode);
// Closes the stream and flushes what was written; -1 when the flush failed
// (a full disk among others).
int16_t RtCloseStream(RtStream* stream);
// fgets: reads up to size - 1 characters, stopping after a line feed; the
// result is NUL-terminated. Null at the end of the file before any character.
char* RtReadLine(char* buffer, int16_t size, RtStream* stream);
// fread / fwrite: the number of bytes moved (of the caller's bytes, before
// the text translation). A short write (full disk) marks the stream: later
// writes move nothing and the close returns -1.
uint16_t RtReadBytes(void* buffer, uint16_t count, RtStream* stream);
uint16_t RtWriteBytes(const void* buffer, uint16_t count, RtStream* stream);
// fputs: 0, or -1 when not every character was written.
int16_t RtWriteText(const char* text, RtStream* stream);

// Output to standard output and standard error (text streams; the caller
// formats with snprintf). On the virtual PC both are captured and traced,
// and never drawn on the screen.
void RtPutStdout(const char* text);
void RtPutStderr(const char* text);

// system(): hands the command line to the command interpreter (COMSPEC /c)
// and waits. Returns the exit code of what ran, -1 when the interpreter
// could not be started. system(NULL) returns nonzero: an interpreter is
// there. On the virtual PC: one command with "> NUL", "> FILE" or ">> FILE";
// MOVE and CLS built in; every other program must exist on the virtual disks
// (.COM, .EXE, .BAT tried), else "Bad command or file name" on standard
// error and exit code 1.
int16_t RtSystem(const char* command);

// The far heap: null when the block does not fit (heap= in MACHINE.INI
// counts the bytes asked for, nothing for headers) or for 0 bytes. The
// contents of a new block are undefined. What the program does not free is
// taken back when it ends.
void* FarAlloc(uint32_t size);
void FarFree(void* block);

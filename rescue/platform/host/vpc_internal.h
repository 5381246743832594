// Inside the virtual PC: the machine that the pc.h services act on, shared
// by the files of rescue/platform/host. Nothing outside this folder includes
// it; tests and tools see only pc.h and vpc.h.
//
// Pieces:
//   machine_ini.cpp   MACHINE.INI -> MachineConfig (status-2 errors)
//   dos_names.cpp     8.3 names, DOS path parsing, resolution on the host
//   dos_files.cpp     INT 21h file, directory, drive and INT 24h services
//   dos_find.cpp      find first / next
//   host_folders.cpp  what a run knows of host folders: changes, name index
//   runtime.cpp       the C run time: streams, errno, access/stat, far heap
//   bios.cpp          video memory, cursor, keyboard, multiplex, restart, exit
//   key_script.cpp    the key script
//   interpreter.cpp   the command interpreter behind RtSystem
//   session.cpp       Session, trace, screen snapshots, HostMain
//   terminal.cpp      the terminal renderer
//   interrupt.cpp     Ctrl-C and SIGTERM held until a safe point
//   cp437.cpp         code page 437 -> Unicode
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/common/key_names.h"
#include "platform/host/vpc.h"
#include "platform/pc.h"

namespace vpc::detail {

// ------------------------------------------------------------ MACHINE.INI

enum class ProgramKind { Ok, Fail, Extract };

struct DriveConfig {
  bool mounted = false;
  std::string folder;      // as written in MACHINE.INI (for messages)
  std::string hostRoot;    // absolute host folder, no trailing slash
  bool cdrom = false;
  bool notready = false;
  bool readonly = false;
  bool network = false;
  std::string networkRoot;  // \\SERVER\SHARE
  std::string subst;        // C:\DIR, upper case, or ""
  bool limited = false;     // free= given
  uint64_t freeBytes = 0;   // free= as given
  uint32_t cluster = 0;     // cluster= bytes; 0: what the drive's FAT would have
  uint64_t freeClusters = 0;  // clusters a limited drive still has free
  std::string label;        // volume label, upper case, or ""
  bool critical = false;    // --fail-at faults go through INT 24h
};

struct MachineConfig {
  std::string iniPath;
  std::string program = "";  // DOS path of the running program, upper case
  uint8_t current = 2;       // 0 = A:
  uint8_t lastdrive = 26;    // number of drive letters
  uint8_t windows = 0;
  bool xms = true;
  uint8_t video = 3;
  uint32_t heapLimit = 0;    // 0 = none
  bool realShell = false;    // COMMAND /C hands back 0, as a real COMMAND.COM
  DriveConfig drives[26];
  std::map<std::string, ProgramKind> programs;  // base name, upper case
  bool hasScript = false;
  std::string script;
};

bool ParseMachineIni(const std::string& machineDir, MachineConfig* config,
                     std::string* error);

// ------------------------------------------------------------ key script

struct KeyToken {
  uint16_t key;     // scan code << 8 | character
  bool ahead;       // ~: typed ahead
  uint16_t looks;   // ~N: looks that find nothing first
};

bool ParseKeyScript(const std::string& text, std::vector<KeyToken>* tokens,
                    std::string* error);
// The (scan code, character) of a printable character on a US keyboard
// (the table both platform layers share).
using ::KeyForChar;

// ------------------------------------------------------------ 8.3 names

// A DOS name component as the program wrote it, made canonical the way DOS
// does: upper case, base cut to 8 and extension to 3 characters. False for a
// character DOS does not allow (wildcards only when allowWild).
bool CanonicalComponent(const std::string& in, bool allowWild,
                        std::string* out);
// A host directory entry's name as DOS sees it: its upper-case form when it
// is a valid 8.3 name, else false (the entry is invisible to DOS).
bool HostNameToDos(const char* hostName, char out[13]);
// The 11-character FCB form ("WIN     COM") of a canonical name or pattern;
// * fills the rest of its part with ?.
void ToFcb(const std::string& name, char fcb[11]);
void ToFcb(const char* name, char fcb[11]);
bool FcbMatch(const char pattern[11], const char name[11]);
std::string UpperAscii(std::string text);

struct DosPath {
  uint8_t drive = 0;               // 0 = A:
  std::vector<std::string> parts;  // canonical components below the root
  bool trailingSlash = false;
};
// Splits and canonicalises a DOS path: drive (else the current one), "."
// and ".." folded. 0 or a DOS error (3 bad name, 15 bad drive letter).
uint16_t ParseDosPath(const char* path, DosPath* out, bool allowWildLast);
std::string DosPathText(const DosPath& path);  // "C:\DIR\NAME"

// ------------------------------------------------------------ host folders

// What the layer knows of one host folder during a run. The layer is the
// only writer of the virtual PC's drives while a program runs, so what it
// learns stays true until it changes the folder itself:
//   - every change it makes there (an entry made, removed, renamed, written
//     or given new attributes) is numbered and its DOS name logged, so that
//     an open search of the folder re-reads only the names that changed;
//   - the index of the DOS names the folder holds under host spellings other
//     than upper case (a stat finds the upper-case one), read once when a
//     name is looked up that has no upper-case host spelling, and kept
//     current by the layer's own changes, so that a name the folder does not
//     hold costs one stat and no directory read.
// Everything is forgotten when a run ends (the host may change the folders
// between runs).
constexpr size_t kChangeLog = 64;   // names an open search can catch up on

struct FolderName {
  std::string host;       // the host spelling the layer uses: the smallest
  uint8_t type;           // 0 not known, 1 file, 2 directory
  uint16_t spellings;     // host names other than upper case with this name
};

struct FolderChange {
  uint64_t version;       // the folder's version after the change
  char name[13];          // the DOS name it concerns
};

struct HostFolder {
  std::string hostPath;
  uint64_t version = 0;               // changes made through the layer
  std::vector<FolderChange> changes;  // a ring of the last kChangeLog
  size_t changeNext = 0;              // where the ring takes the next one
  uint64_t forgotten = 0;             // newest version pushed out of it
  bool indexed = false;
  bool dated = false;                 // its own date, from its parent's listing
  uint16_t time = 0, date = 0;        // (for "." and "..")
  std::unordered_map<std::string, FolderName> names;   // by DOS name
                                                       // (other spellings)
};

// How a change touches the folder's names.
enum class FolderEdit { Content, Added, Removed };

// The id of a host folder (interned for the machine's life).
uint32_t FolderId(const std::string& hostPath);
HostFolder& Folder(uint32_t id);
// Records one change the layer made in a folder: hostName is the host
// spelling added or removed, isDir what was added.
void FolderChanged(uint32_t folder, const std::string& dosName,
                   const std::string& hostName, FolderEdit edit, bool isDir = false);
// A directory moved away: what is known of it and of every folder below it.
void ForgetFolderTree(const std::string& hostPath);
// Calls note(name) for each name changed in the folder after version;
// false when the log no longer reaches back that far.
template <typename Note>
bool ChangesSince(const HostFolder& folder, uint64_t version, Note&& note) {
  if (folder.forgotten > version) return false;
  for (const FolderChange& c : folder.changes)
    if (c.version > version) note(c.name);
  return true;
}

// Resolution on the host of a parsed path.
struct Resolved {
  std::string hostDir;    // host folder holding the last component
  uint32_t folder = 0;    // its id
  std::string hostPath;   // host path of the last component (its existing
                          // host name, else the upper-case name)
  std::string host;       // that host name
  std::string name;       // canonical last component ("" for the root)
  bool exists = false;
  bool isDir = false;
  struct stat st {};
};
// Checks the drive (mounted, critical error when not ready), then walks the
// components ignoring case. 0 when every directory exists (the last component
// may be missing: see exists), else the DOS error.
uint16_t ResolvePath(const DosPath& path, Resolved* out);
// The same up to the folder holding the last component, which is not looked
// up (exists stays false).
uint16_t ResolveParent(const DosPath& path, Resolved* out);
// The folder that the first count components of a path name, every one a
// directory: 0 and its id, else the DOS error. Folders found before come
// from a cache, without a host call.
// key is FolderKey(path, count).
uint16_t ResolveFolder(const DosPath& path, size_t count, const std::string& key,
                       uint32_t* folder);
// The key of that cache for the first count components: "C\\DIR\\SUB".
std::string FolderKey(const DosPath& path, size_t count);
// Enters a folder found another way (a search's listing) in the cache.
void RememberFolder(const std::string& dosKey, uint32_t folder);
// Looks up one canonical name in a host folder: its host name, or "".
// Uncached: for the machine's set-up, outside a run.
std::string FindHostName(const std::string& hostDir, const std::string& name,
                         struct stat* st);
// The same in a folder of the run, through its name index.
std::string LookupName(uint32_t folder, const std::string& name, struct stat* st);

// ------------------------------------------------------------ files

struct OpenFile {
  bool used = false;
  int fd = -1;            // -1 with used: the NUL device
  uint8_t drive = 0;
  uint8_t access = 0;     // OPEN_READ / OPEN_WRITE / OPEN_READWRITE
  bool wrote = false;
  std::string hostPath;
  uint32_t folder = 0;    // where it is, and its DOS name there
  std::string name;
  int64_t position = 0;   // the file pointer: reads and writes go to it
  int64_t size = -1;      // the size when the folder's version was sizeVersion
  uint64_t sizeVersion = 0;   // (-1: not known)
};
constexpr int kHandleCount = 20;   // the program's job file table

// user.DOSATTRIB
uint8_t ReadAttributes(const std::string& hostPath, bool isDir);
// The same for the entry name of the host folder open as dirFd (hostDir).
uint8_t ReadAttributesAt(int dirFd, const std::string& hostDir, const char* name, bool isDir);
bool WriteAttributes(const std::string& hostPath, uint8_t attributes);

// 0 when the drive exists and is ready (after the INT 24h handler when it is
// not), else 15 or 83.
uint16_t AccessDrive(uint8_t drive);

// ------------------------------------------------------------ fault knobs
// faults.cpp: see there for what each knob does.

enum class DiskCallKind : uint8_t {
  Create, OpenWrite, Write, Close, Rename, Delete, SetAttributes, MakeDirectory
};

struct FaultState {
  uint64_t failAt = 0;       // --fail-at N (0: none)
  uint64_t cutAt = 0;        // --cut-at N (0: none)
  bool torn = false;         // --cut-at N:torn
  uint64_t calls = 0;        // disk calls numbered so far in the session
  bool poweredOff = false;
  bool tearing = false;      // the torn write is under way
  int commandDepth = 0;      // inside the command interpreter
};

// Numbers a call that is about to change a disk (what: its DOS path) and
// applies the knobs: 0 to go on; else the DOS error the call fails with,
// having done nothing. A write passes its byte count, which a torn power cut
// shortens (the write then calls EndTornWrite once its bytes are out). May
// end the run (power cut, or an abort answer to INT 24h).
uint16_t DiskCall(DiskCallKind kind, uint8_t drive, const std::string& what,
                  uint16_t* writeCount = nullptr);
void EndTornWrite();
// Around the command interpreter: a power cut inside it ends the run when it
// returns.
void EnterCommand();
void LeaveCommand();
// "C:\DIR\FILE" for a host path on a drive, for the trace.
std::string DosNameOfHostPath(uint8_t drive, const std::string& hostPath);

// ------------------------------------------------------------ find cache

struct FindEntry {
  uint8_t rank;       // 0 label, 1 ".", 2 "..", 3 the rest: the order key
  char name[13];
  uint8_t stale;      // changed since it was read: read again when reached
  uint8_t attributes;
  uint16_t time;
  uint16_t date;
  uint32_t size;
};
struct FindListing {
  std::vector<FindEntry> entries;
  uint64_t version = 0;     // of its folder, when it was last brought up to date
  std::list<uint32_t>::iterator lru;
};

// ------------------------------------------------------------ the machine

struct RunEnd {
  int status;
  const char* reason;   // "exit" or "restart"
};

class Terminal;

struct Machine {
  MachineConfig config;
  BootOptions options;

  uint8_t currentDrive = 2;
  OpenFile handles[kHandleCount];
  CriticalErrorHandler int24 = nullptr;
  uint16_t rtErrno = 0;
  FaultState faults;

  // host folders, by id; the ids live as long as the machine (search
  // records name their folder by it)
  std::deque<HostFolder> folders;
  std::unordered_map<std::string, uint32_t> folderIds;
  // resolved directories: DOS path (drive letter, components) -> folder id
  std::unordered_map<std::string, uint32_t> dirCache;

  // find first / next
  std::unordered_map<uint32_t, FindListing> findSlots;  // by search serial
  std::list<uint32_t> findLru;
  uint32_t findSerial = 0;

  // local time of file dates: the offset from UTC of recent days
  struct DayOffset {
    int64_t day = INT64_MIN;
    long offset = 0;
  } dayOffsets[16];
  struct LastDate {
    bool valid = false;
    time_t when = 0;
    uint16_t time = 0, date = 0;
  } lastDate;   // the last date converted

  // far heap
  std::unordered_map<void*, uint32_t> blocks;
  // the run time's open streams, freed when the program ends
  std::unordered_map<RtStream*, bool> streams;
  uint64_t heapUsed = 0;

  // video and keyboard
  uint8_t* video = nullptr;   // 4000 bytes
  uint8_t cursorRow = 0;
  uint8_t cursorColumn = 0;
  std::vector<KeyToken> script;
  size_t scriptNext = 0;
  uint16_t looksLeft = 0;
  bool looksArmed = false;
  std::deque<uint16_t> queue;
  int pendingScan = -1;

  // what the program wrote
  std::string out, err;
  std::string outLine, errLine;
  std::vector<std::string> trace;
  FILE* traceFile = nullptr;
  FILE* screenFile = nullptr;
  int snapshots = 0;
  int waitingScreen = 0;   // the key-wait snapshot the script had no key for
  bool inRun = false;

  Terminal* terminal = nullptr;
  std::chrono::steady_clock::time_point lastDraw{};
};

// The booted machine; a clear message and abort when none is.
Machine& M();
Machine* CurrentMachine();
void SetCurrentMachine(Machine* machine);

void Trace(const std::string& line);
[[noreturn]] void EndRun(int status, const char* reason);
void WriteSnapshot(const char* reason);
// Standard output and error of the program (and of the programs the command
// interpreter runs): captured, traced line by line, echoed when asked.
void WriteStdout(const char* data, size_t size);
void WriteStderr(const char* data, size_t size);
void FlushOutputLines();
// Resets the program's state for a new run: handles, heap, INT 24h vector.
void ResetProgramState(Machine& m);
void ReleaseProgramState(Machine& m);
// Frees the streams the program left open (runtime.cpp).
void ReleaseStreams(Machine& m);
// Forgets what the run learnt about the host folders.
void ForgetFolders(Machine& m);

// Keyboard internals used by the session.
void StartKeyboard(Machine& m);

// Terminal.
Terminal* OpenTerminal();
void CloseTerminal(Terminal* terminal);
void DrawTerminal(Terminal* terminal, const uint8_t* video, int cursorRow,
                  int cursorColumn, bool force);
// A key from the keyboard (scan << 8 | char); wait or not. 0 when none.
uint16_t TerminalKey(Terminal* terminal, bool wait);
void TerminalMessage(Terminal* terminal, const std::string& text);
// Redraws the terminal when the screen may have changed (rate-limited).
void MaybeDraw(bool force = false);

// Whether a terminal can be drawn on: stdin and stdout are terminals and
// $TERM names a known terminal type with cursor addressing. False with the
// reason ("standard output is not a terminal", ...).
bool TerminalUsable(std::string* why);
// A terminal smaller than 80 x 25: says so and waits until it is resized.
// False when a signal came or the user pressed Esc or q instead.
bool WaitForTerminalSize(Terminal* terminal);

// Signals (interrupt.cpp). HoldSignals makes SIGINT, SIGTERM and SIGHUP
// only noted; EndIfInterrupted, called where the program looks for or waits
// for a key, ends the run with status kStatusSignalBase + the signal.
constexpr int kStatusSignalBase = 128;
void HoldSignals();
void ReleaseSignals();
int HeldSignal();   // the first signal noted since HoldSignals, else 0
void EndIfInterrupted();

// Code page 437 as UTF-8 (code 0 as a blank).
const char* Cp437Utf8(uint8_t code);
uint32_t Cp437Unicode(uint8_t code);

// The command interpreter.
int16_t RunCommandLine(const std::string& command);

}  // namespace vpc::detail

// The virtual PC seen from the host: booting a machine folder, running a DOS
// program's entry point on it, and looking at what it did. Used by the host
// executables (through HostMain) and by the tests, which call system code
// directly inside VpcSession::Run.
//
// One machine is booted at a time: the pc.h services act on the one booted
// (or run) last. Booting a second one while the first still exists makes the
// second current; Run makes its session current again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vpc {

// Status of a run, as the host executable returns it.
enum : int {
  STATUS_MACHINE_ERROR = 2,   // the machine folder cannot be used
  STATUS_KEYS_EXHAUSTED = 3,  // waited for a key, none left in the script
  STATUS_POWER_CUT = 4,       // --cut-at stopped the run
};

struct BootOptions {
  std::string machineDir;     // holds MACHINE.INI
  bool keysGiven = false;     // use `keys` instead of [keys] script=
  std::string keys;           // key script text (see README: tokens, ~, ~N)
  std::string screenFile;     // --screen: snapshots appended here ("" none)
  std::string traceFile;      // --trace: event lines written here ("" none)
  bool terminal = false;      // draw on the terminal, keys from the keyboard
  bool echoStdio = false;     // also copy the program's stdout and stderr to
                              // the host's (HostMain sets it)
  // Fault knobs, counted over the session's disk calls (numbered from 1 in
  // the trace): the failAt-th fails as a real disk would; the power goes
  // before the cutAt-th (torn: a write puts half its bytes out first). 0: off.
  uint64_t failAt = 0;
  uint64_t cutAt = 0;
  bool torn = false;
};

typedef int16_t (*DosEntry)(int16_t argc, char** argv);

class Session {
 public:
  // Reads MACHINE.INI and mounts the drives. Null and a message naming the
  // file and line when the folder cannot be used.
  static std::unique_ptr<Session> Boot(const BootOptions& options,
                                       std::string* error);
  ~Session();

  // Runs body as the DOS program: DosExit, INT 18h, an abort answer to a
  // critical error and an exhausted key script end it (by an exception
  // thrown in the layer and caught here). Returns the run's status: the
  // exit code (0 when body returns or on INT 18h), or STATUS_KEYS_EXHAUSTED.
  // The screen file gets its "exit" (or "restart") snapshot and the trace
  // its "end N" line when the run ends. Each run starts as a fresh program:
  // no open files, an empty heap, DOS's INT 24h handler; the disks, the
  // screen and the rest of the key script carry over.
  int Run(const std::function<void()>& body);
  // Runs a program entry with argv[0] from [machine] program and args.
  int RunProgram(DosEntry entry, const std::vector<std::string>& args);

  // What the run did.
  std::string ScreenRow(int row) const;        // 80 characters, CP437 as UTF-8
  uint8_t ScreenChar(int row, int column) const;
  uint8_t ScreenAttr(int row, int column) const;
  // The screen as a --screen snapshot shows it, without the header line:
  // "cursor R C", 25 rows of text, 25 rows of attributes in hex.
  std::string ScreenText() const;
  int CursorRow() const;
  int CursorColumn() const;
  std::vector<std::string> TraceLines() const;  // also kept without --trace
  std::string Stdout() const;
  std::string Stderr() const;
  // Bytes of the far heap in use (blocks are counted at their asked size).
  uint64_t HeapInUse() const;
  // Disk calls numbered so far in the session (the fault knobs' N), and
  // whether --cut-at has cut the power.
  uint64_t DiskCalls() const;
  bool PowerCut() const;

  // The host path that a DOS path of this machine resolves to ("" when the
  // drive is not mounted). For tests that prepare or inspect files.
  std::string HostPath(const std::string& dosPath) const;

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

 private:
  Session();
  struct State;
  std::unique_ptr<State> state_;
};

// The host command line of a DOS program: PROGRAM [--machine DIR]
// [--keys SCRIPT|@FILE] [--screen FILE] [--trace FILE] [--headless] [--]
// [DOS ARGS...]. The machine folder is --machine, else $RESCUE_MACHINE, else
// defaultMachineDir. Draws on the terminal when stdin and stdout are
// terminals, $TERM is a known one and --headless is not given (else says on
// stderr why the run is headless). Boots the machine and runs entry, with
// SIGINT, SIGTERM and SIGHUP held until the program next looks for a key;
// returns the process exit status: the program's exit code, 2 when the
// machine folder cannot be used or the command line is wrong, 3 when the
// key script ran out (stderr names the screen), 128 + N after signal N.
// --help prints the manual (with programArguments, the DOS program's own
// arguments, when given), --version the project's version.
int HostMain(int argc, char** argv, DosEntry entry, const std::string& defaultMachineDir,
             const char* programArguments = nullptr);

// A --screen file written by the DOS build (RESCUE_SCREEN: text rows in code
// page 437) in the virtual PC's form (text rows in UTF-8), so that one set
// of checks reads both.
std::string ScreenFileFromCp437(const std::string& dos);

}  // namespace vpc

// The screen memory of the booted machine at segment:0 (B800h, or B000h in
// mode 7): 4000 bytes of character and attribute, or null for a segment that
// holds no text screen in the current mode. Host side only: the DOS program
// moves cells with VideoReadCells and VideoWriteCells; tests and host tools
// look at the memory directly.
uint8_t* VideoMemory(uint16_t segment);
